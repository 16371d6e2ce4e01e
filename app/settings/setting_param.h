// One row of a settings table: its localized title, the value it shows and its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrix {

/// Row kinds of the settings tables.
enum SettingRowType : std::int64_t {
    SettingRowAction = 1,      // title only; selecting runs the action named by the title
    SettingRowReadOnly = 2,    // title, value at the right
    SettingRowChoice = 3,      // title, value, disclosure: opens the single-choice list
    SettingRowNavigation = 4,  // title, disclosure
    SettingRowTwoLine = 5,     // title with the value on a second line
};

class SettingParam {
public:
    explicit SettingParam(std::int64_t type) : type(type) {}

    void setParamName(std::string name, std::string value)
    {
        paramName = std::move(name);
        strValue = std::move(value);
    }
    void setParamNameWithNumber(std::string name, double value)
    {
        paramName = std::move(name);
        numValue = value;
    }

    std::string paramName;
    std::optional<std::string> strValue;
    std::optional<double> numValue;
    std::int64_t type = SettingRowAction;
};

}  // namespace tavrix
