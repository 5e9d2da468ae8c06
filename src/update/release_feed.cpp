/*
 * Turns a release feed body into a Release for one platform, and decides which download addresses
 * may be fetched. Parsing runs with exceptions off, so malformed JSON becomes a discarded value
 * and a failure message rather than a throw.
 */
#include "update/release_feed.hpp"

#include <nlohmann/json.hpp>

namespace moravel_qc::update {

using qc_engine::fail;

qc_engine::Result<Release> parse_release_feed(std::string_view body, std::string_view platform) {
  if (body.size() > kMaxFeedBytes) return fail("The release feed is larger than 1 MiB.");
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("The release feed is not valid JSON.");
  // A missing or null field fails when required and becomes an empty string otherwise; a
  // non-string value always fails, e.g. "notes": 3 rejects the whole feed.
  auto text = [&](const nlohmann::json& object, const char* key, bool required) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Release release;
  auto version = text(json, "version", true);
  auto notes = text(json, "notes", false);
  auto date = text(json, "pub_date", false);
  if (!version || !notes || !date) return fail("The release feed lacks a version, or a field has the wrong type.");
  release.version = *version;
  release.notes = *notes;
  release.pub_date = *date;
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return fail("The release feed lists no platforms.");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail("The release feed has no release for " + std::string(platform) + ".");
  auto url = text(*entry, "url", true);
  auto signature = text(*entry, "signature", true);
  // Empty strings pass the helper as present, so they are rejected here.
  if (!url || !signature || url->empty() || signature->empty())
    return fail("The release feed's " + std::string(platform) + " entry lacks its address or signature.");
  release.url = *url;
  release.signature = *signature;
  return release;
}

bool address_allowed(std::string_view url, bool allow_loopback_http) {
  auto host_ok = [](std::string_view rest) { return !rest.empty() && rest.front() != '/' && rest.front() != '@'; };
  if (url.rfind("https://", 0) == 0) return host_ok(url.substr(8));
  if (!allow_loopback_http) return false;
  constexpr std::string_view loopback = "http://127.0.0.1";
  if (url.rfind(loopback, 0) != 0) return false;
  std::string_view rest = url.substr(loopback.size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

}  // namespace moravel_qc::update
