// The updater's built-in configuration template. RMM_URL and RMM_LAMBDA_URL
// are replaced by the chosen environment's base URLs before it is parsed.
#include "build_settings.h"
#include "updatemanager/config/config.h"

namespace config {
namespace {

// The lines are later joined with CRLF. @SHUTDOWN_TIMEOUT@ is filled in from the build settings
// when the text is built. RMM_URL and RMM_LAMBDA_URL stay as they are for a later substitution;
// the tests show them kept literally when that step is skipped.
constexpr std::string_view kTemplateLines[] = {
    "# Configuration of the QuillMar RMM updater.",
    "# Built into the program; the environment's base URLs are filled in at start-up.",
    "",
    "[upgrade]",
    "  # How many times a package download may be tried.",
    "  download_retries = 3",
    "  # How long to wait after installing for the new agent to confirm itself",
    "  # by stopping this service; without that the upgrade is rolled back.",
    "  shutdown_timeout = \"@SHUTDOWN_TIMEOUT@\"",
    "  # Log collector that receives every log entry of a run.",
    "  LogPusherUrl = \"RMM_LAMBDA_URL/sync\"",
    "",
    "[patchinfo]",
    "  # Asks the management server which package belongs to a version.",
    "  url = \"RMM_URL/rmm-web/rmmagent/getpatch\"",
    "  # url = \"http://localhost:8080/rmm-web/rmmagent/getpatch\"",
    "  # Time limit of the whole request.",
    "  timeout = \"10s\"",
    "  # HTTP method: POST or PUT.",
    "  method = \"POST\"",
    "  # Client certificate (PEM), relative to the working folder.",
    "  tls_cert = \"../conf/quillmarcer.pem\"",
    "  # Never skip verification of the server outside a lab.",
    "  insecure_skip_verify = false",
    "",
    "[patchinfo.headers]",
    "  Content-Type = \"application/json\"",
    "",
    "[patchstatus]",
    "  # Reports how an upgrade run ended.",
    "  url = \"RMM_URL/rmm-web/rmmagent/patchstatus\"",
    "  # url = \"http://localhost:8080/rmm-web/rmmagent/patchstatus\"",
    "  # Time limit of the whole request.",
    "  timeout = \"10s\"",
    "  # HTTP method: POST or PUT.",
    "  method = \"POST\"",
    "  # Client certificate (PEM), relative to the working folder.",
    "  tls_cert = \"../conf/quillmarcer.pem\"",
    "  # Never skip verification of the server outside a lab.",
    "  insecure_skip_verify = false",
    "",
    "[patchstatus.headers]",
    "  Content-Type = \"application/json\"",
};

// Every line gets "\r\n", the last one included, so the text ends in CRLF and each line's newline
// is preceded by a carriage return.
std::string BuildTemplate() {
  std::string text;
  for (std::string_view line : kTemplateLines) {
    std::string l(line);
    // Only the first occurrence in a line is replaced, and only the shutdown_timeout line holds
    // the placeholder.
    if (const size_t pos = l.find("@SHUTDOWN_TIMEOUT@"); pos != std::string::npos) {
      // The setting lands inside the quotes, so it must be text the duration decoder accepts; the
      // tests expect 900s from the built template.
      l.replace(pos, std::string_view("@SHUTDOWN_TIMEOUT@").size(), settings::kShutdownTimeout);
    }
    text += l;
    text += "\r\n";
  }
  return text;
}

}  // namespace

// The template is built once, on the first call. A function-local static is initialised once even
// with concurrent callers, and the returned reference stays valid for the whole run.
const std::string& EmbeddedTemplate() {
  static const std::string kTemplate = BuildTemplate();
  return kTemplate;
}

}  // namespace config
