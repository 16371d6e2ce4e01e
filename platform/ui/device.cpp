// The interface idiom.
#include <platform/ui/device.h>

#include <atomic>

namespace platform::ui {
namespace {

std::atomic<InterfaceIdiom> gIdiom{InterfaceIdiom::Pad};

}  // namespace

InterfaceIdiom interfaceIdiom()
{
    return gIdiom;
}

void setInterfaceIdiom(InterfaceIdiom idiom)
{
    gIdiom = idiom;
}

}  // namespace platform::ui
