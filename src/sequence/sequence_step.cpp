#include "sequence_step.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace korvand {

std::string ConditionText(const EndCondition& condition) {
    return std::string(condition.quantity == Quantity::Voltage ? "voltage" : "current") +
           (condition.comparison == Comparison::Below ? "<" : ">") + NumberText(condition.value);
}

std::string NumberText(double value) {
    // Fixed notation keeps it a plain decimal that the file's parser reads; the shortest form
    // that reads back exactly keeps a write and a read of a file apart from rounding.
    char text[400];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (result.ec != std::errc()) {
        std::snprintf(text, sizeof text, "%.17f", value);
        return text;
    }
    return std::string(text, result.ptr);
}

}  // namespace korvand
