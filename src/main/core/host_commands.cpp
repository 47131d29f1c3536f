#include "core/host_commands.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/app_config.h"
#include "core/app_state.h"
#include "core/file_commands.h"

namespace quillary {

namespace {

using Json = nlohmann::json;

// Takes the named text arguments out of a call. The refusals are the channel's
// own, given before any command body runs.
class Arguments {
 public:
  explicit Arguments(const CommandCall& call) : call_(call) {
    if (call.body_kind == CommandCall::BodyKind::Json) {
      parsed_ =
          Json::parse(call.json_body.empty() ? std::string("{}") : call.json_body, nullptr, false);
      if (parsed_.is_discarded())
        error_ = "invalid arguments for command " + call.command + ": not JSON";
      else if (!parsed_.is_object() && !parsed_.is_null())
        error_ = "invalid arguments for command " + call.command + ": not an object";
    }
  }

  std::optional<std::string> text(const char* key) {
    if (!error_.empty()) return std::nullopt;
    if (!parsed_.is_object() || !parsed_.contains(key)) {
      error_ = "missing argument " + std::string(key) + " for command " + call_.command;
      return std::nullopt;
    }
    const Json& value = parsed_.at(key);
    if (!value.is_string()) {
      error_ =
          "argument " + std::string(key) + " for command " + call_.command + " must be a string";
      return std::nullopt;
    }
    return value.get<std::string>();
  }

  bool failed() const { return !error_.empty(); }
  CommandReply refusal() const { return CommandReply::failure(error_); }

 private:
  const CommandCall& call_;
  Json parsed_;
  std::string error_;
};

std::string json_string(const std::string& text) {
  // Text from the file system may hold bytes that are not UTF-8; never throw on it.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandReply opened_file_reply(const std::string& path) {
  return CommandReply::json(to_json(file_info(path)));
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

bool is_external_url_allowed(std::string_view url, std::string_view site_origin) {
  if (url == site_origin) return true;
  if (url.size() > site_origin.size() && url.substr(0, site_origin.size()) == site_origin &&
      url[site_origin.size()] == '/')
    return true;
  return url.substr(0, 7) == "mailto:";
}

FileDialogRequest save_dialog_for(std::string_view default_name) {
  FileDialogRequest request;
  request.title = "Save As";
  request.suggested_name = is_blank(default_name) ? "document.pdf" : std::string(default_name);
  // Only ASCII letters can lower-case into these endings, so ASCII folding gives the
  // same answer as full Unicode lower-casing here.
  const std::string lower = ascii_lower(request.suggested_name);
  if (ends_with(lower, ".zip"))
    request.filter = {"ZIP archive", {"zip"}};
  else if (ends_with(lower, ".docx"))
    request.filter = {"Word document", {"docx"}};
  else if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg"))
    request.filter = {"JPEG image", {"jpg", "jpeg"}};
  else
    request.filter = {"PDF Document", {"pdf"}};
  return request;
}

CommandReply invoke_handler(const CommandCall& call, AppState& state, CommandHost& host,
                            const AppConfig& config) {
  const std::string& name = call.command;
  if (!is_host_command(config, name)) return CommandReply::failure("unknown command " + name);

  if (name == "notify") {
    Arguments args(call);
    auto title = args.text("title");
    auto body = args.text("body");
    if (args.failed()) return args.refusal();
    host.notify(*title, *body);
    return CommandReply::null();
  }
  if (name == "read_pdf") {
    Arguments args(call);
    auto path = args.text("path");
    if (args.failed()) return args.refusal();
    return read_pdf(state, *path);
  }
  if (name == "save_bytes") return save_bytes(state, call);
  if (name == "open_external") {
    Arguments args(call);
    auto url = args.text("url");
    if (args.failed()) return args.refusal();
    if (!is_external_url_allowed(*url, config.site_origin))
      return CommandReply::failure("URL not allowed");
    if (auto error = host.open_url(*url)) return CommandReply::failure(*error);
    return CommandReply::null();
  }
  if (name == "frontend_ready") {
    host.show_window();
    host.focus_window();
    auto pending = state.take_pending();
    if (!pending) return CommandReply::null();
    state.allow(*pending);
    return opened_file_reply(*pending);
  }
  if (name == "pick_open_path") {
    const FileDialogRequest request{"Open PDF", {"PDF Document", {"pdf"}}, {}};
    auto chosen = host.choose_open_file(request);
    if (!chosen) return CommandReply::null();
    state.allow(*chosen);
    return opened_file_reply(*chosen);
  }
  if (name == "pick_save_path") {
    Arguments args(call);
    auto default_name = args.text("defaultName");
    if (args.failed()) return args.refusal();
    auto chosen = host.choose_save_file(save_dialog_for(*default_name));
    if (!chosen) return CommandReply::null();
    state.allow(*chosen);
    return CommandReply::json(json_string(*chosen));
  }
  if (name == "set_window_title") {
    Arguments args(call);
    auto title = args.text("title");
    if (args.failed()) return args.refusal();
    host.set_window_title(*title);
    return CommandReply::null();
  }
  return CommandReply::failure("unknown command " + name);
}

}  // namespace quillary
