// d10tool diff: two files, or a file and the instrument's memory, compared
// (the comparison is compare/'s).
#include <cstdio>
#include <string>

#include "compare/compare.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"
#include "transfer/verify.h"

namespace {

// What a side holds: a file, or with "@PORT" the instrument's memory (of
// the type's area, or all six) read through that port.  0, else the exit
// status of the trouble (said).
int side(const std::string& arg, const std::string& type, std::uint8_t device, Holding& out)
{
    if (!arg.starts_with("@")) {
        std::string error;
        if (load(arg, out, error)) return 0;
        fail(arg, error);
        return 2;
    }
    Instrument inst;
    if (const int status = inst.open(arg.substr(1), device); status != 0) return 2;
    PhaseProgress progress;
    MemoryRead read = read_memory(*inst.link, type, arg, progress.fn());
    if (!read.result) {
        transfer_failed(inst, "reading the instrument failed", read.result);
        say_asked_again(read.result.asked_again);
        return 2;
    }
    say_asked_again(read.result.asked_again);
    out = std::move(read.holding);
    return 0;
}

}  // namespace

int cmd_diff(const std::string& a, const std::string& b, const std::string& type, std::uint8_t device, bool all)
{
    Holding ha, hb;
    if (const int status = side(a, type, device, ha); status != 0) return status;
    if (const int status = side(b, type, device, hb); status != 0) return status;
    const Comparison c = compare_holdings(ha, hb, type, a, b, all);
    for (const auto& line : c.lines) std::printf("%s\n", line.c_str());
    return c.equal() ? 0 : 1;
}
