/*
 * Builds authenticated HTTP clients from the configuration and runs the two exchanges with the
 * patch server: fetching update details and posting a status. RequestFor passes the tenant ids and
 * key to getHTTPConf. getHTTPConf copies the endpoint's address, time limit, method, TLS settings
 * and headers, then adds the identity headers. Both exchanges connect first, and on any failure
 * they return a fixed message instead of the underlying error.
 */
#include "common/base/log.h"
#include "common/base/text.h"
#include "updatemanager/upgrade/patch_messages.h"
#include "updatemanager/upgrade/upgrade.h"

namespace upgrade {
namespace {

output::HTTP RequestFor(const config::Config& conf, const config::ConnectProp& endpoint) {
  // TenentInfo is dereferenced unchecked, as are PatchInfo and PatchStatus by the callers, so the
  // configuration must hold all three.
  const config::TenentDetails& t = *conf.TenentInfo;
  return getHTTPConf(endpoint, t.TenentId, t.AssetId, t.SecKey);
}

}  // namespace

output::HTTP getHTTPConf(const config::ConnectProp& action, std::int64_t tenentId, std::int64_t assetId,
                         const std::string& secKey) {
  output::HTTP http;
  http.URL = action.URL;
  http.Timeout = action.Timeout;
  http.Method = action.Method;
  // Assigns only the tls::ClientConfig base of the endpoint onto the client's base, leaving URL,
  // Timeout and Method as set above.
  static_cast<tls::ClientConfig&>(http) = static_cast<const tls::ClientConfig&>(action);
  // The endpoint's headers are shared only when it lists some; otherwise http.Headers stays as
  // constructed.
  if (!action.Headers.empty()) http.Headers = std::make_shared<output::HeaderTable>(action.Headers);
  // Identity headers, with both ids sent as decimal text: asset id 42 becomes "42".
  http.SetHTTPHeader(std::make_shared<output::HeaderTable>(output::HeaderTable{
      {"app-acc", std::to_string(tenentId)},
      {"asset-token", secKey},
      {"asset-id", std::to_string(assetId)},
  }));
  return http;
}

std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> getPatchInformation(const config::Config& conf) {
  const base::Error failed = base::Error::New("Error while fetching Updater Information");
  output::HTTP http = RequestFor(conf, *conf.PatchInfo);
  if (base::Error err = http.Connect()) {
    logging::Std().Infof("E! [upgrade] Error initilizing connection: %v", err);
    return {failed, nullptr};
  }
  auto [headers, body, err] = http.GetResponse(GetUpdateJson(conf));
  if (err) return {failed, nullptr};

  auto [details, decode_err] = DecodeUpdateDetails(body);
  logging::Std().Info(ToText(details));
  // A decode error is only logged: the caller still gets success, with whatever details the
  // decoder produced.
  if (decode_err) logging::Std().Info("Error while parsing UpdateConfiguration details", decode_err);
  return {base::Error(), std::make_shared<config::UpdateDetails>(details)};
}

base::Error sendPatchStatus(const config::Config& conf, bool status, const std::string& stausmsg,
                            std::chrono::system_clock::time_point now) {
  output::HTTP http = RequestFor(conf, *conf.PatchStatus);
  base::Error err = http.Connect();
  if (err) {
    logging::Std().Infof("E! [upgrade] in SendPatchStatus: Error initilizing connection for sendPatchStatus: %v\n",
                         err);
  } else {
    // Only the error of the response triple is kept; its headers and body are dropped.
    err = std::get<2>(http.GetResponse(GetStatusJson(conf, status, stausmsg, now)));
  }
  if (err) {
    logging::Std().Info("E! [upgrade] in SendPatchStatus: Error while response while calling sendPatchStatus");
    return base::Error::New("Error while Sending sendPatchStatus");
  }
  logging::Std().Info("D! [upgrade] in SendPatchStatus: resErr is null");
  return {};
}

}  // namespace upgrade
