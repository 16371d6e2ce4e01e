// Fuzz target: the window's script parser, which reads a script file named on the command line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (auto commands = tavrix::parseScript(text, &error)) {
        for (const tavrix::ScriptCommand &c : *commands) {
            // Every command but "frames", "audit", "close" and "screens" carries an argument; counts stay
            // in their range.
            const bool bare = c.kind == tavrix::ScriptCommand::Frames || c.kind == tavrix::ScriptCommand::Audit ||
                              c.kind == tavrix::ScriptCommand::Close || c.kind == tavrix::ScriptCommand::Screens;
            if (!bare && c.argument.empty())
                __builtin_trap();
            // A wheel's notches: -50 to 50, never 0; any other count: 0 to 100000.
            if (c.kind == tavrix::ScriptCommand::Wheel ? (c.count == 0 || c.count < -50 || c.count > 50)
                                                       : (c.count < 0 || c.count > 100000))
                __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();  // a refusal always names its line
    }
    return 0;
}
