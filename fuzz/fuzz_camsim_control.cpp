// Fuzzes the simulator's control-line parser (the simulator is not started: no sockets).
#include <cstddef>
#include <cstdint>
#include <string>

#include <camsim/simulator.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static camsim::Simulator sim;
    std::string line(reinterpret_cast<const char *>(data), size);
    // Commands that block on the network or rebuild large state are left to the tests.
    if (line.rfind("close", 0) == 0)
        return 0;
    sim.control(line);
    return 0;
}
