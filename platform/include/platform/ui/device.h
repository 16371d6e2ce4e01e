// What kind of device the interface is laid out for. The desktop counts as a pad; tests set both.
#pragma once

namespace platform::ui {

enum class InterfaceIdiom { Phone, Pad };

InterfaceIdiom interfaceIdiom();
void setInterfaceIdiom(InterfaceIdiom idiom);

}  // namespace platform::ui
