// Fuzzes the sequence file a person writes: any bytes give steps or one error naming a line of
// the input, never a crash; steps found are within the scale's range and write back to a file
// that reads as the same steps.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sequence_file.h"

namespace {

using korvand::fuzz::Check;

// Scales as the panel is given them: the default and a fine one.
constexpr korvand::Scale Scales[] = {{0.1, 0.1}, {0.01, 0.005}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    for (const korvand::Scale& scale : Scales) {
        const korvand::SequenceFileResult result = korvand::ParseSequenceFile(text, scale);
        if (result.error) {
            Check(result.steps.empty());
            Check(result.error->line >= 0 &&
                  static_cast<std::size_t>(result.error->line) <= lines + 1);
            for (const char c : result.error->text()) {
                Check(c >= 0x20 && c < 0x7f);
            }
            continue;
        }
        Check(!result.steps.empty());
        int previousLine = 0;
        for (const korvand::SequenceStep& step : result.steps) {
            Check(step.line > previousLine);
            previousLine = step.line;
            Check(korvand::NearestStep(step.volts, scale.voltsPerStep).has_value());
            Check(korvand::NearestStep(step.amps, scale.ampsPerStep).has_value());
            Check(step.volts >= 0.0 && step.amps >= 0.0);
            Check(step.duration.count() >= 1 && step.duration <= korvand::LongestStep);
            Check(!step.until || std::isfinite(step.until->value));
        }
        const std::string written = korvand::WriteSequenceFile(result.steps);
        const korvand::SequenceFileResult again = korvand::ParseSequenceFile(written, scale);
        Check(!again.error && again.steps.size() == result.steps.size());
        for (std::size_t i = 0; i < again.steps.size(); ++i) {
            korvand::SequenceStep expected = result.steps[i];
            expected.line = static_cast<int>(i) + 2;
            Check(again.steps[i] == expected);
        }
    }
    return 0;
}
