// The pane's web context: one per process on copilot-profile, so the session's cookies persist
// there and downloads keep being logged after a pane is closed and opened again. While a capture
// is armed (copilot_capture_arm, for a while after it, ended by closing the pane), a download of
// the pane lands in the capture folder under a name of our own and the page's suggested name is
// only recorded (as a base name) in the download log; otherwise it is the user's own download and
// goes where the engine saves downloads, unlogged.

#include <nlohmann/json.hpp>

#include "copilot/webkit/pane_impl.h"
#include "qor/base/random.h"
#include "qor/copilot/download_log.h"

namespace qor::shell {
namespace {

struct DownloadTrack {
  std::string guid;
  bool failed = false;
  std::function<std::optional<std::filesystem::path>()> capture_dir;
  bool captured = false;  // routed into the capture folder (and so logged)
};

void record(const char* event, const nlohmann::json& params) {
  copilot::download_log().record(event, params.dump());
}

void progress(WebKitDownload* download, DownloadTrack* track, const char* state) {
  if (!track->captured) return;
  nlohmann::json params = {{"guid", track->guid},
                           {"receivedBytes", webkit_download_get_received_data_length(download)},
                           {"state", state}};
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response != nullptr) params["totalBytes"] = webkit_uri_response_get_content_length(response);
  record("Browser.downloadProgress", params);
}

std::string base_name(const char* suggested) {
  if (suggested == nullptr) return "";
  char* name = g_path_get_basename(suggested);
  std::string out = name;
  g_free(name);
  // g_path_get_basename answers "/" or "." for names that are no file name.
  return out == "/" || out == "." || out == ".." ? "" : out;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  // Not armed: the engine's own handler picks the user's download folder.
  if (!copilot::download_log().capturing()) return FALSE;
  std::optional<std::filesystem::path> dir = track->capture_dir();
  if (!dir) {
    webkit_download_cancel(download);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* url = request != nullptr ? webkit_uri_request_get_uri(request) : "";
  record("Browser.downloadWillBegin", {{"guid", track->guid},
                                       {"url", url != nullptr ? url : ""},
                                       {"suggestedFilename", base_name(suggested)}});
  track->captured = true;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, (*dir / track->guid).c_str());
  return TRUE;
}

void on_received(WebKitDownload* download, guint64, gpointer data) {
  progress(download, static_cast<DownloadTrack*>(data), "inProgress");
}

void on_failed(WebKitDownload* download, GError*, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  track->failed = true;
  progress(download, track, "canceled");
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  if (!track->failed) progress(download, track, "completed");
}

struct ContextSeams {
  std::function<std::optional<std::filesystem::path>()> capture_dir;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* seams = static_cast<ContextSeams*>(data);
  auto* track = new DownloadTrack{base::uuid_v4(), false, seams->capture_dir, false};
  g_object_set_data_full(G_OBJECT(download), "qor-track", track,
                         [](gpointer p) { delete static_cast<DownloadTrack*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), track);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), track);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), track);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), track);
}

}  // namespace

WebKitWebContext* pane_web_context(
    const std::string& profile_dir,
    std::function<std::optional<std::filesystem::path>()> capture_dir) {
  static WebKitWebContext* context = nullptr;
  static ContextSeams* seams = nullptr;  // lives as long as the context
  // The pane opened last says where captures go.
  if (context != nullptr) {
    seams->capture_dir = std::move(capture_dir);
    return context;
  }
  std::string cache = profile_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profile_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  std::string cookies = profile_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);
  seams = new ContextSeams{std::move(capture_dir)};
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), seams);
  return context;
}

}  // namespace qor::shell
