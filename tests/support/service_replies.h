// Test support: the library service's own replies, for the service stand-in
// (tests/support/service.h). The three request paths, the XML replies the service gives on them
// (a "Status" and a "StatusDescription", then the request's own elements), an HTML error page
// such as a web server in front of the service gives, the viewer's installer that its download
// gives, and a reader of the form-encoded bodies that the requests carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/service.h"

namespace shelftest {

inline const std::string kVersionPath = "/Tessary/GetVersion";
inline const std::string kContentsPath = "/Tessary/UpdateContents";
inline const std::string kAnnotationPath = "/Tessary/UpdateAnnotationData";

// The escaping of element texts.
inline std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

inline std::string XmlElement(const std::string& name, const std::string& text) {
    return "<" + name + ">" + XmlText(text) + "</" + name + ">";
}

// A reply document: the status pair, then `inner` (further elements, written as they are).
inline std::string ServiceXml(int status, const std::string& description,
                              const std::string& inner = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Response>" +
           XmlElement("Status", std::to_string(status)) +
           XmlElement("StatusDescription", description) + inner + "</Response>";
}

// A reply whose items carry status pairs of their own: the processing pair (0, "OK") comes
// first, the request's own pair second, then the items. A reader takes the first pair from the
// second on that holds a service status (1000 or more), so the request's pair wins over the
// items' pairs after it.
inline std::string EnvelopedServiceXml(int status, const std::string& description,
                                       const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Response>" + XmlElement("Status", "0") +
           XmlElement("StatusDescription", "OK") + "<Result>" +
           XmlElement("Status", std::to_string(status)) +
           XmlElement("StatusDescription", description) + inner + "</Result></Response>";
}

inline Reply ServiceReply(int status, const std::string& description,
                          const std::string& inner = std::string()) {
    return Reply::Text(ServiceXml(status, description, inner))
        .Header("Content-Type", "text/xml; charset=utf-8");
}

// The version reply; without `forceUpdate` the element is left out.
inline Reply VersionReply(int status, const std::string& description, const std::string& version,
                          const std::string& referUrl, const std::string& downloadUrl,
                          const std::optional<std::string>& forceUpdate) {
    std::string inner = XmlElement("Version", version) + XmlElement("ReferURL", referUrl) +
                        XmlElement("DownloadURL", downloadUrl);
    if (forceUpdate) inner += XmlElement("ForceUpdate", *forceUpdate);
    return ServiceReply(status, description, inner);
}

// An installer for the viewer: a shell script that records its arguments, then writes the
// viewer's program and its ini file with `version`, as the real installer does.
inline std::string ViewerInstallerScript(const std::string& version) {
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" >> \"$XDG_CONFIG_HOME/installer-args\"\n"
           "root=\"$XDG_CONFIG_HOME/viewer\"\n"
           "mkdir -p \"$root/electron\" \"$XDG_CONFIG_HOME/tessary\"\n"
           "printf '#!/bin/sh\\nexit 0\\n' > \"$root/electron/tessary-viewer\"\n"
           "chmod +x \"$root/electron/tessary-viewer\"\n"
           "printf '[App]\\nVersion=" +
           version + "\\nRootPath=%s\\n' \"$root\" > \"$XDG_CONFIG_HOME/tessary/epubviewer.ini\"\n";
}

// The viewer's installer as the service's download gives it.
inline Reply ViewerInstaller(const std::string& version) {
    return Reply::Text(ViewerInstallerScript(version))
        .Header("Content-Type", "application/octet-stream");
}

// One refused item of a content-state reply; an absent label id leaves out its element.
struct RefusedItem {
    std::string downloadId;
    std::optional<std::string> labelId;
    int status = 0;
    std::string description;
};

inline std::string RefusedItemsXml(const std::vector<RefusedItem>& refused) {
    std::string inner = "<Errors>";
    for (const RefusedItem& item : refused) {
        inner += "<Error>" + XmlElement("DownloadID", item.downloadId);
        if (item.labelId) inner += XmlElement("LabelID", *item.labelId);
        inner += XmlElement("Status", std::to_string(item.status)) +
                 XmlElement("StatusDescription", item.description) + "</Error>";
    }
    return inner + "</Errors>";
}

// The content-state reply; refused items go into the enveloped form.
inline Reply ContentsReply(int status, const std::string& description,
                           const std::vector<RefusedItem>& refused = {}) {
    if (refused.empty()) return ServiceReply(status, description);
    return Reply::Text(EnvelopedServiceXml(status, description, RefusedItemsXml(refused)))
        .Header("Content-Type", "text/xml; charset=utf-8");
}

inline Reply AnnotationReply(int status, const std::string& description) {
    return ServiceReply(status, description);
}

// The page a web server in front of the service answers with when the service is down.
inline Reply HtmlErrorPage(int httpStatus = 200) {
    return Reply::Text(
               "<!DOCTYPE html>\n<html><head><title>Service Unavailable</title></head>"
               "<body><h1>Service Unavailable</h1><p>Please try again later.</p>"
               "</body></html>\n",
               httpStatus)
        .Header("Content-Type", "text/html");
}

// The fields of a form-encoded body in the order they came, names and values decoded.
inline std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    auto decode = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    size_t start = 0;
    for (;;) {
        size_t end = body.find('&', start);
        std::string part = body.substr(start, end == std::string::npos ? end : end - start);
        size_t eq = part.find('=');
        fields.emplace_back(decode(part.substr(0, eq)),
                            eq == std::string::npos ? std::string() : decode(part.substr(eq + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

inline std::vector<std::string> FormFieldNames(const std::string& body) {
    std::vector<std::string> names;
    for (const auto& field : FormFields(body)) names.push_back(field.first);
    return names;
}

}  // namespace shelftest
