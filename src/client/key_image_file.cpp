// Key image text out of a wallet file or a Base64 file, and its picture bytes.
#include "client/key_image_file.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace tarnwickfell::client {

std::expected<std::string, std::string> key_image_text_of(std::string_view content) {
  const std::string_view trimmed = base::trim_white_space(content);
  if (trimmed.empty()) return std::unexpected(std::string("Wallet/image file is empty"));
  if (trimmed.front() != '{') return std::string(trimmed);
  auto document = base::json::parse(trimmed);
  if (!document) return std::unexpected("Failed to parse wallet JSON: " + document.error().to_string());
  const std::string missing = "Wallet JSON does not contain a \"private_key\" or \"privkey\" field";
  const base::json::Object* object = document->as_object();
  if (object == nullptr) return std::unexpected(missing);
  const base::json::Value* member = object->find("private_key");
  if (member == nullptr) member = object->find("privkey");  // only when private_key is absent
  if (member == nullptr || !member->is_string()) return std::unexpected(missing);
  return std::string(base::trim_white_space(*member->as_string()));
}

std::string_view without_data_url_head(std::string_view image_text) {
  if (!image_text.starts_with("data:")) return image_text;
  const auto comma = image_text.find(',');
  if (comma == std::string_view::npos) return image_text;
  return image_text.substr(comma + 1);
}

std::expected<base::Bytes, std::string> key_image_picture_bytes(std::string_view image_text) {
  return base::base64_decode(without_data_url_head(base::trim_white_space(image_text)));
}

}  // namespace tarnwickfell::client
