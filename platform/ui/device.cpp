// The interface idiom.
#include <platform/ui/device.h>

#include <platform/services.h>

namespace platform::ui {

InterfaceIdiom interfaceIdiom()
{
    return Services::current()->interfaceIdiom;
}

}  // namespace platform::ui
