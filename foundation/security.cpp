// Our own SDDL reader: owner, group, DACL and SACL of a security descriptor's text form, and the
// POSIX ACL entries a DACL gives a file or folder. Applying them is left to WinFile.
#include "foundation/security.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

#include "foundation/errorhandler.h"
#include "foundation/util_string.h"

namespace {

// Published error location of the conversion: a fixed number that logs and callers match.
constexpr const char* kSource = "security.cpp";
constexpr int32_t kLineCreate = 32;

using Data = Util::SecurityDescriptorData;

// A reason the text is refused; becomes the error's detail line.
struct Refusal {
    std::string reason;
};

[[noreturn]] void Refuse(const std::string& reason) {
    throw Refusal{reason};
}

// File rights of a mask, and what each permission bit gives here of them. A bit stands for the
// whole of what it gives: read lets a user read the data and the extended attributes, write lets
// a user write and append data and write extended attributes. A mask that holds only a part of
// a bit's rights (append without write, ...) would grant more here than it says, and is refused.
// The rest of a mask (attributes, delete, permissions, synchronise, ...) has no counterpart here
// and grants nothing.
constexpr uint32_t kReadData = 0x1;
constexpr uint32_t kWriteData = 0x2;
constexpr uint32_t kAppendData = 0x4;
constexpr uint32_t kReadEa = 0x8;
constexpr uint32_t kWriteEa = 0x10;
constexpr uint32_t kExecute = 0x20;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

struct BitRights {
    uint32_t bit;
    uint32_t rights;
    const char* name;
};
constexpr BitRights kBitRights[] = {
    {platform::AclRead, kReadData | kReadEa, "read"},
    {platform::AclWrite, kWriteData | kAppendData | kWriteEa, "write"},
    {platform::AclExecute, kExecute, "execute"},
};

uint32_t BitsOfMask(const std::string& text, uint32_t mask) {
    if ((mask & (kGenericRead | kGenericAll)) != 0) mask |= kReadData | kReadEa;
    if ((mask & (kGenericWrite | kGenericAll)) != 0) mask |= kWriteData | kAppendData | kWriteEa;
    if ((mask & (kGenericExecute | kGenericAll)) != 0) mask |= kExecute;
    uint32_t bits = 0;
    for (const BitRights& b : kBitRights) {
        const uint32_t held = mask & b.rights;
        if (held == b.rights) {
            bits |= b.bit;
        } else if (held != 0) {
            Refuse("the rights \"" + text + "\" hold only a part of what " + b.name +
                   " permission gives");
        }
    }
    return bits;
}

// Rights of the SDDL text, as the rwx bits they stand for.
uint32_t RightsOf(const std::string& text) {
    if (text.empty()) Refuse("an entry without rights");
    if (text.size() > 2 && (text[0] == '0') && (text[1] == 'x' || text[1] == 'X')) {
        // Hex digits only: a sign, a second prefix or a blank must not change the number.
        const std::string digits = text.substr(2);
        if (digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            Refuse("the rights \"" + text + "\"");
        }
        return BitsOfMask(text, static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16)));
    }
    static const std::map<std::string, uint32_t> codes = {
        {"GA", platform::AclRead | platform::AclWrite | platform::AclExecute},
        {"FA", platform::AclRead | platform::AclWrite | platform::AclExecute},
        {"GR", platform::AclRead},
        {"FR", platform::AclRead},
        {"GW", platform::AclWrite},
        {"FW", platform::AclWrite},
        {"GX", platform::AclExecute},
        {"FX", platform::AclExecute},
    };
    if (text.size() % 2 != 0) Refuse("the rights \"" + text + "\"");
    uint32_t rights = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto found = codes.find(text.substr(i, 2));
        if (found == codes.end()) Refuse("the right \"" + text.substr(i, 2) + "\"");
        rights |= found->second;
    }
    return rights;
}

// A number of a Unix identity SID ("S-1-22-1-1000"); the prefix is already matched.
uint32_t IdOf(const std::string& sid, size_t prefix) {
    const std::string digits = sid.substr(prefix);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        Refuse("the account \"" + sid + "\"");
    const unsigned long long id = std::strtoull(digits.c_str(), nullptr, 10);
    if (id >= 0xFFFFFFFFull) Refuse("the account \"" + sid + "\"");
    return static_cast<uint32_t>(id);
}

// An account of a DACL entry.
void AccountOf(const std::string& sid, Data::Entry& entry) {
    static const std::map<std::string, std::pair<Data::Who, uint32_t>> aliases = {
        {"WD", {Data::Who::Everyone, 0}},    {"S-1-1-0", {Data::Who::Everyone, 0}},
        {"CO", {Data::Who::Owner, 0}},       {"S-1-3-0", {Data::Who::Owner, 0}},
        {"CG", {Data::Who::OwningGroup, 0}}, {"S-1-3-1", {Data::Who::OwningGroup, 0}},
        {"SY", {Data::Who::User, 0}},        {"S-1-5-18", {Data::Who::User, 0}},
        {"BA", {Data::Who::Group, 0}},       {"S-1-5-32-544", {Data::Who::Group, 0}},
    };
    const auto found = aliases.find(sid);
    if (found != aliases.end()) {
        entry.who = found->second.first;
        entry.id = found->second.second;
    } else if (sid.rfind("S-1-22-1-", 0) == 0) {
        entry.who = Data::Who::User;
        entry.id = IdOf(sid, 9);
    } else if (sid.rfind("S-1-22-2-", 0) == 0) {
        entry.who = Data::Who::Group;
        entry.id = IdOf(sid, 9);
    } else {
        Refuse("the account \"" + sid + "\"");
    }
}

// The owner (a user) or the group of the "O:" and "G:" parts.
uint32_t OwnerOf(const std::string& sid) {
    if (sid == "SY" || sid == "BA" || sid == "S-1-5-18" || sid == "S-1-5-32-544") return 0;
    if (sid.rfind("S-1-22-1-", 0) == 0) return IdOf(sid, 9);
    Refuse("the owner \"" + sid + "\"");
}

uint32_t GroupOf(const std::string& sid) {
    if (sid == "BA" || sid == "SY" || sid == "S-1-5-32-544" || sid == "S-1-5-18") return 0;
    if (sid.rfind("S-1-22-2-", 0) == 0) return IdOf(sid, 9);
    Refuse("the group \"" + sid + "\"");
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text without the blank runs at its start (`front`) and at its end (`back`).
std::string_view WithoutBlanks(std::string_view text, bool front, bool back) {
    while (front && !text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (back && !text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool HasBlank(std::string_view text) {
    for (const char c : text) {
        if (IsBlank(c)) return true;
    }
    return false;
}

// One "(type;flags;rights;object;inherit object;account)" entry. A blank may only lead a field
// or stand before the closing ")", as the descriptors written for the system's own platform
// have them; after a field's text or inside it, it is an error, so that "W D" never reads as
// "WD" and "GA ;" is no right.
Data::Entry EntryOf(const std::string& text, bool audit) {
    std::vector<std::string> fields = Util::SplitByChar(text, ';');
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string_view field = WithoutBlanks(fields[i], true, i + 1 == fields.size());
        if (HasBlank(field)) Refuse("a blank inside an entry");
        fields[i] = std::string(field);
    }
    if (fields.size() != 6) Refuse("the entry \"(" + text + ")\"");
    const std::string& type = fields[0];
    if (audit ? (type != "AU" && type != "AL") : type != "A") {
        Refuse(type == "D" ? "deny entries cannot be represented: \"(" + text + ")\""
                           : "the entry type \"" + type + "\"");
    }
    Data::Entry entry;
    const std::string& flags = fields[1];
    if (flags.size() % 2 != 0) Refuse("the entry flags \"" + flags + "\"");
    for (size_t i = 0; i < flags.size(); i += 2) {
        const std::string flag = flags.substr(i, 2);
        if (flag == "OI") {
            entry.inheritFiles = true;
        } else if (flag == "CI") {
            entry.inheritFolders = true;
        } else if (flag == "IO") {
            entry.inheritOnly = true;
        } else if (flag == "ID" || (audit && (flag == "SA" || flag == "FA"))) {
            // Inherited entries are applied like the others.
        } else {
            Refuse("the entry flag \"" + flag + "\"");
        }
    }
    // A default ACL reaches new files and new folders alike: an entry that only one of them
    // inherits cannot be represented without giving it to the other too.
    if (!audit && entry.inheritFiles != entry.inheritFolders) {
        Refuse("inheritance by files only or by folders only cannot be represented: \"(" + text +
               ")\"");
    }
    entry.rights = RightsOf(fields[2]);
    if (!fields[3].empty() || !fields[4].empty()) Refuse("object entries cannot be represented");
    AccountOf(fields[5], entry);
    return entry;
}

// An ACL: its flags, then "(...)" entries; blanks may stand after the flags and between the
// entries. The flags are read in one pass, however many there are.
std::vector<Data::Entry> AclOf(const std::string& text, bool audit) {
    const size_t open = std::min(text.find('('), text.size());
    const std::string_view flags =
        WithoutBlanks(std::string_view(text).substr(0, open), false, true);
    if (HasBlank(flags)) Refuse("a blank inside the ACL flags \"" + std::string(flags) + "\"");
    for (size_t at = 0; at < flags.size();) {
        const std::string_view rest = flags.substr(at);
        if (rest.starts_with("AI") || rest.starts_with("AR")) {
            at += 2;
        } else if (rest.starts_with("P")) {
            at += 1;
        } else if (rest.starts_with("NO_ACCESS_CONTROL")) {
            // No DACL would let everyone do everything.
            Refuse("NO_ACCESS_CONTROL cannot be represented");
        } else {
            Refuse("the ACL flags \"" + std::string(rest) + "\"");
        }
    }
    std::vector<Data::Entry> entries;
    for (size_t at = open; at < text.size();) {
        if (IsBlank(text[at])) {
            ++at;
            continue;
        }
        if (text[at] != '(') Refuse("text between entries: \"" + text.substr(at) + "\"");
        const size_t close = text.find(')', at);
        if (close == std::string::npos) Refuse("an entry without \")\"");
        entries.push_back(EntryOf(text.substr(at + 1, close - at - 1), audit));
        at = close + 1;
    }
    return entries;
}

// The owner's or the group's account: one word, without blanks inside.
std::string AccountText(std::string_view value, const char* part) {
    value = WithoutBlanks(value, true, true);
    if (HasBlank(value)) {
        Refuse(std::string("a blank inside the ") + part + " \"" + std::string(value) + "\"");
    }
    return std::string(value);
}

// The text cut into its "O:", "G:", "D:" and "S:" parts; each may occur once. A blank run may
// stand before a part's tag, after its colon, after the ACL flags and between entries, as in a
// descriptor written over several lines; inside a tag, an account or the run of ACL flags it is
// an error, so that "S Y" never reads as "SY", "1 000" never as "1000", and "D :" is no part.
std::unique_ptr<Data> Parse(const std::string& sddl) {
    if (WithoutBlanks(sddl, true, true).empty()) {
        Refuse("an empty descriptor would give everyone full access");
    }
    auto data = std::make_unique<Data>();
    // Each part's tag is the letter before a colon outside the entries; its value runs up to the
    // next part's tag.
    std::vector<size_t> colons;
    int depth = 0;
    for (size_t i = 0; i < sddl.size(); ++i) {
        if (sddl[i] == '(') ++depth;
        if (sddl[i] == ')') --depth;
        if (sddl[i] == ':' && depth == 0) colons.push_back(i);
    }
    if (colons.empty()) Refuse("the text \"" + sddl + "\"");
    const std::string_view text(sddl);
    // Where the tag of the part at `colon` stands.
    const auto tagOf = [&](size_t colon, size_t from) {
        const std::string_view before = WithoutBlanks(text.substr(from, colon - from), false, true);
        if (before.empty()) Refuse("the text \"" + std::string(text.substr(from)) + "\"");
        const size_t tag = from + before.size() - 1;
        if (tag + 1 != colon) {
            Refuse("a blank inside the tag \"" + std::string(text.substr(tag, colon + 1 - tag)) +
                   "\"");
        }
        return tag;
    };
    size_t tag = tagOf(colons[0], 0);
    if (!WithoutBlanks(text.substr(0, tag), true, false).empty()) {
        Refuse("the text \"" + sddl + "\"");
    }
    for (size_t k = 0; k < colons.size(); ++k) {
        const char part = sddl[tag];
        const size_t from = colons[k] + 1;
        const size_t next = k + 1 < colons.size() ? tagOf(colons[k + 1], from) : sddl.size();
        const std::string_view value = text.substr(from, next - from);
        switch (part) {
            case 'O':
                if (data->hasOwner) Refuse("two owners");
                data->hasOwner = true;
                data->owner = OwnerOf(AccountText(value, "owner"));
                break;
            case 'G':
                if (data->hasGroup) Refuse("two groups");
                data->hasGroup = true;
                data->group = GroupOf(AccountText(value, "group"));
                break;
            case 'D':
                if (data->hasDacl) Refuse("two DACLs");
                data->hasDacl = true;
                data->dacl = AclOf(std::string(WithoutBlanks(value, true, true)), false);
                break;
            case 'S':
                if (data->hasSacl) Refuse("two SACLs");
                data->hasSacl = true;
                AclOf(std::string(WithoutBlanks(value, true, true)), true);
                break;
            default:
                Refuse("the part \"" + std::string(1, part) + ":\"");
        }
        tag = next;
    }
    return data;
}

uint32_t Rights(const Data::Entry& entry, bool folder) {
    uint32_t rights = entry.rights;
    if (folder && (rights & platform::AclRead) != 0) rights |= platform::AclExecute;
    return rights;
}

// The ACL of the entries that `takes` selects, everyone's rights in every entry.
template <typename Takes>
std::vector<platform::AclEntry> Build(const std::vector<Data::Entry>& dacl, bool folder,
                                      Takes takes) {
    using Tag = platform::AclEntry::Tag;
    uint32_t everyone = 0;
    uint32_t owner = 0;
    uint32_t owningGroup = 0;
    std::map<uint32_t, uint32_t> users;
    std::map<uint32_t, uint32_t> groups;
    for (const Data::Entry& e : dacl) {
        if (!takes(e)) continue;
        const uint32_t rights = Rights(e, folder);
        switch (e.who) {
            case Data::Who::Everyone:
                everyone |= rights;
                break;
            case Data::Who::Owner:
                owner |= rights;
                break;
            case Data::Who::OwningGroup:
                owningGroup |= rights;
                break;
            case Data::Who::User:
                users[e.id] |= rights;
                break;
            case Data::Who::Group:
                groups[e.id] |= rights;
                break;
        }
    }
    std::vector<platform::AclEntry> acl;
    acl.push_back({Tag::UserObj, 0, owner | everyone});
    for (const auto& [id, rights] : users) acl.push_back({Tag::User, id, rights | everyone});
    acl.push_back({Tag::GroupObj, 0, owningGroup | everyone});
    for (const auto& [id, rights] : groups) acl.push_back({Tag::Group, id, rights | everyone});
    acl.push_back({Tag::Other, 0, everyone});
    return acl;
}

}  // namespace

namespace Util {

std::vector<platform::AclEntry> SecurityDescriptorData::AccessAcl(bool folder) const {
    return Build(dacl, folder, [](const Entry& e) { return !e.inheritOnly; });
}

std::vector<platform::AclEntry> SecurityDescriptorData::DefaultAcl(bool folder) const {
    const auto inherits = [](const Entry& e) { return e.inheritFiles && e.inheritFolders; };
    if (!folder) return {};
    bool any = false;
    for (const Entry& e : dacl) any = any || inherits(e);
    if (!any) return {};
    return Build(dacl, true, inherits);
}

void SecurityDescriptor::Create(const std::string& sddl) {
    Free();
    try {
        descriptor_ = Parse(sddl);
    } catch (const Refusal& refusal) {
        VorlaneLib::ThrowError(
            VorlaneCode::SystemCall, EINVAL, kSource, kLineCreate,
            {VorlaneError::AddInfo(L"SDDL: ", ToWideString(refusal.reason, CodePageAnsi))});
    }
}

}  // namespace Util
