// The own upload service's client side beyond FTP: the remote layout of an upload, and the
// form posts that register, list and delete uploads.
//
// Every action is a form post to the "upload_http_base" setting + "/index.php/Data/" + action;
// with no base set there is no URL and nothing is sent.
#pragma once

#include <export/publish/json_extensions.h>
#include <export/publish/publisher.h>

#include <platform/app_settings.h>
#include <platform/http_client.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::upload_service {

/// The hour folder of the local time `when`: "yyyyMMddhh", the hour on the 12-hour clock
/// (01 to 12), as the server lays its folders out.
std::string subDirName(std::time_t when);

/// Where an upload goes on the server.
struct RemotePath {
    std::string path;     // "/<app name>/UPLOAD/<hour>/<device id>/<file>", as registered
    std::string urlPath;  // the same with each segment percent-encoded, for the ftp:// URL
};

/// The layout for one upload, or none when a segment could leave it: an empty segment, "." or
/// "..", a "/" or a control character, or a device id not in the 36-character UUID form.
std::optional<RemotePath> remotePath(const std::string &appName, const std::string &hourFolder,
                                     const std::string &deviceId, const std::string &fileName);

/// True for "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of hex digits.
bool isUuidText(const std::string &text);

/// The action's URL under the base of `settings`, or "" when the base setting is empty.
std::string actionUrl(const platform::AppSettings &settings, const std::string &action);

platform::FormFields uploadFileinfoFields(const std::string &deviceId, const std::string &title,
                                          const std::string &desc, const std::string &ftpFileName,
                                          const std::string &md5);
platform::FormFields getFilelistFields(const std::string &deviceId);
platform::FormFields deleteFileFields(const std::string &fileId);

/// Whether a reply to "uploadFileinfo" confirms the registration: a 2xx whose body is a JSON
/// object with "status" the number 1.
bool registrationConfirmed(const platform::HttpResult &reply);

/// The entries of a "getFilelist" reply: a JSON object with "status" the number 1 gives its
/// "data" array's entries in order (none or not an array: no entries); anything else gives none
/// (the list stays as it was).
std::optional<std::vector<PublishedItem>> historyFromReply(const JSONParsed &reply);

/// Whether a reply to "deleteFile" means the service deleted the entry: a 2xx whose body is no
/// JSON object with a "status" other than the number 1.
bool deleteAccepted(const platform::HttpResult &reply);

/// The time limit of one form post.
inline constexpr double kPostTimeoutSeconds = 30.0;

}  // namespace tavrix::upload_service
