// What kind of device the interface is laid out for. The desktop counts as a pad; tests install
// services with either.
#pragma once

namespace platform::ui {

enum class InterfaceIdiom { Phone, Pad };

/// The current services' idiom (platform::Services::interfaceIdiom).
InterfaceIdiom interfaceIdiom();

}  // namespace platform::ui
