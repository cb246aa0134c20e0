/*
 * Builds the environment table and chooses an environment from it. ReadDomainInfo joins the
 * "server" and "location" serverkey values into a name, finds the table lines with that name and
 * collects their quoted assignments as placeholder values. SubstitutePlaceholders then writes
 * those values into text. TableLine writes " :: " between name and assignments and " ; " between
 * assignments, the same separators ReadDomainInfo splits on.
 */
#include "common/registry/domain.h"

#include "common/base/strings.h"
#include "common/base/text.h"
#include "build_settings.h"

namespace registry {
namespace {

// For example, TableLine("PROD_US", "a", "b") gives PROD_US :: RMM_URL = "a" ; RMM_LAMBDA_URL =
// "b".
std::string TableLine(std::string_view env, std::string_view rmm_url, std::string_view lambda_url) {
  return std::string(env) + " :: RMM_URL = \"" + std::string(rmm_url) + "\" ; RMM_LAMBDA_URL = \"" +
         std::string(lambda_url) + "\"";
}

std::string Lookup(const KeyValues* map, const std::string& key) {
  // A null map and an absent key both give an empty string, which ReadDomainInfo turns into a
  // default.
  if (map == nullptr) return "";
  auto it = map->find(key);
  return it == map->end() ? "" : it->second;
}

}  // namespace

const std::string& domainvalues() {
  // The table is built once on the first call, and the DEV_US line uses the prestage settings.
  static const std::string kTable =
      TableLine("PROD_US", settings::kProdUsRmmUrl, settings::kProdUsRmmLambdaUrl) + "\r\n" +
      TableLine("PRESTAGE_US", settings::kPrestageUsRmmUrl, settings::kPrestageUsRmmLambdaUrl) + "\r\n" +
      TableLine("STAGE_US", settings::kStageUsRmmUrl, settings::kStageUsRmmLambdaUrl) + "\r\n" +
      TableLine("DEV_US", settings::kPrestageUsRmmUrl, settings::kPrestageUsRmmLambdaUrl);
  return kTable;
}

std::string_view ProdUsLambdaUrl() { return settings::kProdUsRmmLambdaUrl; }

std::pair<KeyValues, base::Error> ReadDomainInfo(const KeyValues* serverkey, std::string_view table,
                                                 Reporter report) {
  KeyValues result;
  result["RMM_AGENT_BUILD_VERSION"] = Lookup(serverkey, "RMM_AGENT_BUILD_VERSION");
  std::string server = Lookup(serverkey, "server");
  std::string location = Lookup(serverkey, "location");
  // For example, server "STAGE" with no location gives "STAGE_US", and an empty serverkey gives
  // "PROD_US".
  const std::string env_loc = (server.empty() ? "PROD" : server) + "_" + (location.empty() ? "US" : location);

  // Splitting on "\n" leaves the "\r" of the CRLF breaks at line ends, and TrimSpace drops it
  // before the name is compared.
  for (const std::string& line : strings::Split(table, "\n")) {
    const std::vector<std::string> parts = strings::Split(strings::TrimSpace(line), " :: ");
    if (parts.size() < 2) {
      report(text::Join("E! length of conf is less then one after splitting with :: sign", line));
      continue;
    }
    // If several lines carry the chosen name, later assignments overwrite earlier ones.
    if (parts[0] != env_loc) continue;
    for (const std::string& assignment : strings::Split(strings::TrimSpace(parts[1]), " ; ")) {
      const std::vector<std::string> pair = strings::Split(strings::TrimSpace(assignment), " = ");
      if (pair.size() < 2) {
        report(text::Join("E! length of conf is less then one after splitting with equal sign", assignment));
        continue;
      }
      // Quotes are removed anywhere in the value, and any text after a second " = " is dropped.
      result[pair[0]] = strings::TrimSpace(strings::RemoveAll(pair[1], "\""));
    }
  }
  return {std::move(result), {}};
}

std::string SubstitutePlaceholders(std::string_view text, const KeyValues& values) {
  std::string out(text);
  // Names are replaced in the map's iteration order, so a value inserted earlier that contains a
  // later name is replaced as well.
  for (const auto& [name, value] : values) out = strings::ReplaceAll(out, name, value);
  return out;
}

}  // namespace registry
