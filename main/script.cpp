// The window's script language.
#include "script.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace tavrix {

// Reads the text line by line and stops at the first bad line. The counter counts every line,
// skipped ones included, so each command's line and each error name the line as it stands in the
// file.
std::optional<std::vector<ScriptCommand>> parseScript(const std::string &text, std::string *error)
{
    std::vector<ScriptCommand> commands;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A trailing carriage return is dropped so that files with CRLF endings parse like LF
        // ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        // Only a '#' as the first non-blank character makes a comment; a '#' later in a line stays
        // part of the argument.
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        // The word runs to the first blank, and the argument is the rest with its outer blanks
        // trimmed and its inner ones kept, so "  tap   back  " gives "tap" and "back".
        std::size_t space = line.find_first_of(" \t");
        std::string word = line.substr(0, space);
        std::string argument;
        if (space != std::string::npos) {
            std::size_t a = line.find_first_not_of(" \t", space);
            if (a != std::string::npos)
                argument = line.substr(a);
            while (!argument.empty() && (argument.back() == ' ' || argument.back() == '\t'))
                argument.pop_back();
        }
        // Starts as Frames with the whole argument; each branch below sets the kind and checks its
        // argument, and only the waits replace the argument later.
        ScriptCommand command{ScriptCommand::Frames, argument, 0, number};
        auto fail = [&](const std::string &why) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (word == "frames") {
            int n = 0;
            // from_chars must consume the whole argument, so "10x" or an empty argument fails
            // here.
            auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), n);
            if (ec != std::errc() || end != argument.data() + argument.size() || n < 0 || n > 100000)
                return fail("frames needs a count from 0 to 100000");
            command.count = n;
        } else if (word == "tap") {
            command.kind = ScriptCommand::Tap;
        } else if (word == "menu") {
            command.kind = ScriptCommand::Menu;
        } else if (word == "screenshot") {
            command.kind = ScriptCommand::Screenshot;
        } else if (word == "expect-top") {
            command.kind = ScriptCommand::ExpectTop;
        } else if (word == "open") {
            command.kind = ScriptCommand::Open;
        } else if (word == "share") {
            command.kind = ScriptCommand::Share;
        } else if (word == "convert") {
            command.kind = ScriptCommand::Convert;
        } else if (word == "audit" || word == "close" || word == "screens") {
            command.kind = word == "audit" ? ScriptCommand::Audit : word == "close" ? ScriptCommand::Close : ScriptCommand::Screens;
            if (!argument.empty())
                return fail(word + " takes no argument");
        } else if (word == "drag") {
            command.kind = ScriptCommand::Drag;
            std::istringstream words(argument);
            std::string id, rest;
            double dx = 0, dy = 0;
            // The argument is only checked here and kept as text; the limits are written negated
            // so that a distance that is not a number fails as well.
            if (!(words >> id >> dx >> dy) || (words >> rest) || !(std::abs(dx) <= 10000) || !(std::abs(dy) <= 10000))
                return fail("drag needs an id and two distances");
        } else if (word == "wheel") {
            command.kind = ScriptCommand::Wheel;
            std::istringstream words(argument);
            std::string id, rest;
            int notches = 0;
            // Zero notches is refused, since it would turn nothing; count carries the signed
            // number of notches.
            if (!(words >> id >> notches) || (words >> rest) || notches == 0 || notches < -50 || notches > 50)
                return fail("wheel needs an id and a number of notches from -50 to 50, not 0");
            command.count = notches;
        } else if (word == "resize") {
            command.kind = ScriptCommand::Resize;
            std::istringstream words(argument);
            std::string rest;
            int w = 0, h = 0;
            // Width and height are only checked here; the argument stays as their text.
            if (!(words >> w >> h) || (words >> rest) || w < 100 || h < 100 || w > 8000 || h > 8000)
                return fail("resize needs a width and a height from 100 to 8000");
        } else if (word == "key") {
            command.kind = ScriptCommand::Key;
            if (argument != "Escape")
                return fail("key takes Escape");
        } else if (word == "expect-view") {
            command.kind = ScriptCommand::ExpectView;
        } else if (word == "expect-text") {
            command.kind = ScriptCommand::ExpectText;
            // expect-text needs a blank inside its argument, between the id and the text it should
            // read.
            if (argument.find_first_of(" \t") == std::string::npos)
                return fail("expect-text needs an id and a text");
        } else if (word == "hold") {
            command.kind = ScriptCommand::Hold;
            double seconds = 0;
            auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), seconds);
            // !(seconds > 0) refuses zero, negatives and NaN alike; from_chars also reads "inf",
            // which the upper limit refuses.
            if (ec != std::errc() || end != argument.data() + argument.size() || !(seconds > 0) || seconds > 600)
                return fail("hold needs a number of seconds from 0 to 600");
            command.seconds = seconds;
        } else if (word == "press") {
            command.kind = ScriptCommand::Press;
        } else if (word == "wait-top" || word == "wait-idle" || word == "wait-picture" || word == "wait-button" ||
                   word == "wait-view" || word == "wait-still" || word == "wait-text" ||
                   word == "wait-on" || word == "wait-enabled" || word == "wait-image" || word == "stall") {
            // Only "wait-button" reaches the last alternative, because every other word of this
            // branch is matched before it.
            command.kind = word == "wait-top"       ? ScriptCommand::WaitTop
                           : word == "wait-idle"    ? ScriptCommand::WaitIdle
                           : word == "wait-picture" ? ScriptCommand::WaitPicture
                           : word == "wait-view"    ? ScriptCommand::WaitView
                           : word == "wait-still"   ? ScriptCommand::WaitStill
                           : word == "wait-text"    ? ScriptCommand::WaitText
                           : word == "wait-on"      ? ScriptCommand::WaitOn
                           : word == "wait-enabled" ? ScriptCommand::WaitEnabled
                           : word == "wait-image"   ? ScriptCommand::WaitImage
                           : word == "stall"        ? ScriptCommand::Stall
                                                    : ScriptCommand::WaitButton;
            // The seconds are the last blank-separated word, so ids and texts may hold blanks:
            // "wait-text title Hello there 5" gives 5 seconds and the argument "title Hello
            // there".
            std::size_t split = argument.find_last_of(" \t");
            if (split == std::string::npos)
                return fail(word + " needs an id and a number of seconds");
            std::string number = argument.substr(split + 1);
            double seconds = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
            if (ec != std::errc() || end != number.data() + number.size() || !(seconds > 0) || seconds > 3600)
                return fail(word + " needs a number of seconds from 0 to 3600");
            command.seconds = seconds;
            // Cuts the blanks before the seconds as well; the argument starts with a non-blank
            // character, so something always remains.
            argument = argument.substr(0, argument.find_last_not_of(" \t", split) + 1);
            if (command.kind == ScriptCommand::WaitText && argument.find_first_of(" \t") == std::string::npos)
                return fail("wait-text needs an id, a text and a number of seconds");
            // Overwrites the copy taken when the command was made, which still held the seconds.
            command.argument = argument;
        } else {
            return fail("unknown command \"" + word + "\"");
        }
        // Every command except frames, audit, close and screens needs an argument; a bare "tap"
        // fails here.
        if (command.kind != ScriptCommand::Frames && command.kind != ScriptCommand::Audit &&
            command.kind != ScriptCommand::Close && command.kind != ScriptCommand::Screens && argument.empty())
            return fail(word + " needs an argument");
        commands.push_back(command);
    }
    // Text with no commands gives an empty list, not nullopt.
    return commands;
}

}  // namespace tavrix
