// The option reader on explicit argument vectors and on this process's own arguments, and the
// command-line helpers built on them. The process's arguments come from /proc (platform).
#include "foundation/util_args.h"

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/paths.h"
#include "platform/procfs.h"

namespace {

// The run-time library's tolower in its default locale: only A-Z change.
template <typename Char>
std::basic_string<Char> FoldCase(const Char* text) {
    std::basic_string<Char> folded(text);
    for (Char& c : folded) {
        // Only ASCII capitals change, so "-SIZE" folds to "-size", while letters outside A to Z
        // keep their case and must match exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    }
    return folded;
}

template <typename Char>
int32_t FindIndex(int32_t argc, const Char* const* argv, const std::basic_string<Char>& name) {
    // The name is folded once and each non-null argument is folded in turn, so "-Size" finds
    // "-size" or "-SIZE" at any index, including 0.
    const std::basic_string<Char> wanted = FoldCase(name.c_str());
    for (int32_t i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && FoldCase(argv[i]) == wanted) return i;
    }
    return -1;
}

// The argument after the option, or null when the option is absent or last.
template <typename Char>
const Char* ValueOf(int32_t argc, const Char* const* argv, const std::basic_string<Char>& name) {
    const int32_t index = FindIndex(argc, argv, name);
    // A null argument after the option counts as no value, just like an option in last place: for
    // {"prog", "-n"} the index is 1, 1 + 1 equals argc, and null comes back.
    if (index < 0 || index + 1 >= argc || argv[index + 1] == nullptr) return nullptr;
    return argv[index + 1];
}

// As _wtoi: only ASCII blanks, signs and digits count, so other characters stop the number.
int32_t ParseWideDecimal(const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        // Every character outside 1 to 127 becomes "?", which ParseDecimal treats as neither
        // blank, sign nor digit, so the number stops there: "12" followed by a full-width digit
        // reads as 12.
        narrow += (*p > 0 && *p < 0x80) ? static_cast<char>(*p) : '?';
    }
    return Util::ParseDecimal(narrow);
}

// This process's arguments, narrow in the ANSI code page or wide, with the pointer vector the
// explicit forms take; empty when /proc cannot tell them.
template <typename Char>
class ProcessArguments {
public:
    ProcessArguments() {
        std::vector<std::string> raw;
        // When /proc gives nothing, both vectors stay empty and Count is 0, so every lookup finds
        // nothing and returns its default.
        if (!platform::ReadProcessArguments(0, raw)) return;
        for (const std::string& argument : raw) texts_.push_back(Convert(argument));
        // Pointers are taken only after texts_ is complete, since growing texts_ could move its
        // strings. They point into this object's own texts, so Vector stays valid only while this
        // object lives.
        for (const auto& text : texts_) pointers_.push_back(text.c_str());
    }
    int32_t Count() const { return static_cast<int32_t>(pointers_.size()); }
    const Char* const* Vector() const { return pointers_.data(); }
    const std::vector<std::basic_string<Char>>& Texts() const { return texts_; }

private:
    static std::basic_string<Char> Convert(const std::string& fileSystemText) {
        if constexpr (sizeof(Char) == 1) {
            std::string ansi;
            // A text that the file-system conversion rejects is kept as its raw bytes rather than
            // dropped, so argument positions stay aligned with /proc.
            return platform::FromFileSystemPath(fileSystemText, ansi) ? ansi : fileSystemText;
        } else {
            // Wide texts are always decoded as UTF-8, whatever the narrow form would use.
            return Util::ToWideString(fileSystemText, Util::CodePageUtf8);
        }
    }

    std::vector<std::basic_string<Char>> texts_;
    std::vector<const Char*> pointers_;
};

// The extension of an argument: from the last "." of its last path component, or empty.
std::string ExtensionOf(const std::string& argument) {
    const size_t slash = argument.rfind('/');
    const size_t dot = argument.rfind('.');
    // A dot before the last slash belongs to a folder: in "dir.v1/file" the dot is at 3 and the
    // slash at 6, giving "". "a/b.txt" gives ".txt", and ".bashrc" gives the whole name.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return argument.substr(dot);
}

}  // namespace

namespace Util {

int32_t FindArgIndex(int32_t argc, const char* const* argv, const std::string& name) {
    return FindIndex(argc, argv, name);
}

int32_t FindArgIndex(int32_t argc, const wchar_t* const* argv, const std::wstring& name) {
    return FindIndex(argc, argv, name);
}

bool HasArg(int32_t argc, const char* const* argv, const std::string& name) {
    return FindIndex(argc, argv, name) != -1;
}

bool HasArg(int32_t argc, const wchar_t* const* argv, const std::wstring& name) {
    return FindIndex(argc, argv, name) != -1;
}

int32_t GetArgInt(int32_t argc, const char* const* argv, const std::string& name,
                  int32_t defaultValue) {
    const char* value = ValueOf(argc, argv, name);
    // Narrow values go straight to ParseDecimal, so "abc" reads as 0, not the default; only an
    // absent option or a missing value gives the default.
    return value != nullptr ? ParseDecimal(value) : defaultValue;
}

int32_t GetArgInt(int32_t argc, const wchar_t* const* argv, const std::wstring& name,
                  int32_t defaultValue) {
    const wchar_t* value = ValueOf(argc, argv, name);
    return value != nullptr ? ParseWideDecimal(value) : defaultValue;
}

std::string GetArgString(int32_t argc, const char* const* argv, const std::string& name,
                         const std::string& defaultValue) {
    const char* value = ValueOf(argc, argv, name);
    return value != nullptr ? std::string(value) : defaultValue;
}

std::wstring GetArgString(int32_t argc, const wchar_t* const* argv, const std::wstring& name,
                          const std::wstring& defaultValue) {
    const wchar_t* value = ValueOf(argc, argv, name);
    return value != nullptr ? std::wstring(value) : defaultValue;
}

std::map<std::string, std::string> ReadOptionValues(int32_t argc, const char* const* argv,
                                                    const std::vector<std::string>& names) {
    std::map<std::string, std::string> values;
    // The loop starts at 1, so the program's own path is never taken for an option.
    for (int32_t i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string argument = FoldCase(argv[i]);
        // For names {"-c", "-o"} and the arguments prog -c -o x, "-c" takes "-o" as its value, and
        // "x" is then passed over.
        for (const std::string& name : names) {
            if (argument != FoldCase(name.c_str())) continue;
            // emplace leaves an existing key alone, so the first pair of a name wins. When no
            // value follows, the step past it either ends the loop or skips a null argument.
            if (i + 1 < argc && argv[i + 1] != nullptr) values.emplace(name, argv[i + 1]);
            // The value is consumed with its option.
            ++i;
            break;
        }
    }
    return values;
}

std::map<std::string, std::string> ReadOptionValues(const std::vector<std::string>& names) {
    // Each of these forms builds its own ProcessArguments and so reads /proc again; nothing is
    // kept between calls.
    const ProcessArguments<char> arguments;
    return ReadOptionValues(arguments.Count(), arguments.Vector(), names);
}

bool HasArg(const std::string& name) {
    const ProcessArguments<char> arguments;
    return HasArg(arguments.Count(), arguments.Vector(), name);
}

bool HasArg(const std::wstring& name) {
    const ProcessArguments<wchar_t> arguments;
    return HasArg(arguments.Count(), arguments.Vector(), name);
}

int32_t GetArgInt(const std::string& name, int32_t defaultValue) {
    const ProcessArguments<char> arguments;
    return GetArgInt(arguments.Count(), arguments.Vector(), name, defaultValue);
}

int32_t GetArgInt(const std::wstring& name, int32_t defaultValue) {
    const ProcessArguments<wchar_t> arguments;
    return GetArgInt(arguments.Count(), arguments.Vector(), name, defaultValue);
}

std::string GetArgString(const std::string& name, const std::string& defaultValue) {
    const ProcessArguments<char> arguments;
    return GetArgString(arguments.Count(), arguments.Vector(), name, defaultValue);
}

std::wstring GetArgString(const std::wstring& name, const std::wstring& defaultValue) {
    const ProcessArguments<wchar_t> arguments;
    return GetArgString(arguments.Count(), arguments.Vector(), name, defaultValue);
}

std::string JoinCommandLine(int32_t start) {
    const ProcessArguments<char> arguments;
    std::string line;
    bool first = true;
    // A negative start counts as 0, and a start at or past the count skips the loop and gives "".
    // For the arguments prog, "my file" and x with start 1, the result is "\"my file\" x".
    for (int32_t i = start < 0 ? 0 : start; i < arguments.Count(); ++i) {
        if (!first) line += ' ';
        first = false;
        line += QuoteSpaces(arguments.Texts()[static_cast<size_t>(i)]);
    }
    return line;
}

std::string GetCommandLineArguments() {
    return JoinCommandLine(1);
}

std::string GetFullCommandLine() {
    return JoinCommandLine(0);
}

std::string QuoteIfSpaces(const std::string& text) {
    return QuoteSpaces(text);
}

std::vector<std::string> FilterArgsByExtension(int32_t argc, const char* const* argv,
                                               const std::string& extension,
                                               const std::string& secondExtension) {
    std::vector<std::string> kept;
    for (int32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string found = ExtensionOf(argv[i]);
        // An empty `secondExtension` is skipped, but an empty `extension` matches every argument
        // that has no extension.
        if (StringEquals(found, extension, false, false) ||
            (!secondExtension.empty() && StringEquals(found, secondExtension, false, false))) {
            kept.emplace_back(argv[i]);
        }
    }
    return kept;
}

}  // namespace Util
