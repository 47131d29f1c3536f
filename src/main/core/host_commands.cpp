/*
 * Dispatches each page call by name. invoke_handler finds the entry in a table built once on first
 * use, refuses any name the configuration does not list, pulls the entry's named string arguments
 * out of the JSON body, and runs the entry's function with a CommandContext that bundles the call,
 * the state, the host and the config. The commands that let the user pick a file, or that hand
 * over a pending one, first pass its path to the state's allow before replying with its info or
 * its text. host_command_names lists the names in the same table order.
 */
#include "core/host_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/app_state.h"
#include "core/file_commands.h"
#include "core/text.h"

namespace quillary {

namespace {

using Json = nlohmann::json;

// Takes the named text arguments out of a call. The refusals are the channel's
// own, given before any command body runs; the first one wins.
std::optional<std::string> take_arguments(const CommandCall& call,
                                          const std::vector<std::string_view>& keys,
                                          std::vector<std::string>& out) {
  // A call whose body is not JSON leaves `parsed` null, so the first required key is reported as
  // missing. An empty JSON body counts as "{}", and a JSON null is accepted as a whole but holds
  // no keys.
  const std::string prefix = " for command " + call.command;
  Json parsed;
  if (call.body_kind == CommandCall::BodyKind::Json) {
    // With exceptions turned off, bad text yields a discarded value instead of throwing.
    parsed =
        Json::parse(call.json_body.empty() ? std::string("{}") : call.json_body, nullptr, false);
    if (parsed.is_discarded()) return "invalid arguments" + prefix + ": not JSON";
    if (!parsed.is_object() && !parsed.is_null())
      return "invalid arguments" + prefix + ": not an object";
  }
  // Keys are checked in table order and the first failure is returned. On a refusal the caller
  // drops `out`, even though it may already hold some values. Example: {"path":3} for read_pdf
  // gives "argument path for command read_pdf must be a string".
  for (const std::string_view key : keys) {
    const std::string name(key);
    if (!parsed.is_object() || !parsed.contains(name)) return "missing argument " + name + prefix;
    const Json& value = parsed.at(name);
    if (!value.is_string()) return "argument " + name + prefix + " must be a string";
    out.push_back(value.get<std::string>());
  }
  return std::nullopt;
}

CommandReply opened_file_reply(const std::string& path) {
  return CommandReply::json(to_json(file_info(path)));
}

CommandReply notify(const CommandContext& c, std::span<const std::string> args) {
  // The indices follow the table entry {"title", "body"}; take_arguments has already ensured that
  // both are present.
  c.host.notify(args[0], args[1]);
  return CommandReply::null();
}

CommandReply read_pdf_command(const CommandContext& c, std::span<const std::string> args) {
  // The call's reply_with_file flag decides whether the reply is an open file or the bytes
  // themselves.
  return read_pdf(c.state, args[0],
                  c.call.reply_with_file ? ReadReply::OpenFile : ReadReply::Bytes);
}

CommandReply save_bytes_command(const CommandContext& c, std::span<const std::string>) {
  // The entry names no arguments, so the JSON step is skipped and save_bytes reads the raw call
  // directly.
  return save_bytes(c.state, c.call);
}

CommandReply open_external(const CommandContext& c, std::span<const std::string> args) {
  const std::string& url = args[0];
  // The check runs before the host is asked to open anything; open_url's error text, if it returns
  // one, becomes the failure.
  if (!is_external_url_allowed(url, c.config.site_origin))
    return CommandReply::failure("URL not allowed");
  if (auto error = c.host.open_url(url)) return CommandReply::failure(*error);
  return CommandReply::null();
}

CommandReply frontend_ready(const CommandContext& c, std::span<const std::string>) {
  c.host.show_window();
  c.host.focus_window();
  // When a path is pending it is permitted first, so the page can read it once it gets the reply.
  auto pending = c.state.take_pending();
  if (!pending) return CommandReply::null();
  c.state.allow(*pending);
  return opened_file_reply(*pending);
}

CommandReply pick_open_path(const CommandContext& c, std::span<const std::string>) {
  const FileDialogRequest request{"Open PDF", {"PDF Document", {"pdf"}}, {}};
  auto chosen = c.host.choose_open_file(request);
  // A cancelled dialog gives a null reply, and nothing is permitted.
  if (!chosen) return CommandReply::null();
  c.state.allow(*chosen);
  return opened_file_reply(*chosen);
}

CommandReply pick_save_path(const CommandContext& c, std::span<const std::string> args) {
  auto chosen = c.host.choose_save_file(save_dialog_for(args[0]));
  if (!chosen) return CommandReply::null();
  c.state.allow(*chosen);
  // The chosen path goes back as a JSON string.
  return CommandReply::json(Json(path_to_text(*chosen)).dump());
}

CommandReply set_window_title(const CommandContext& c, std::span<const std::string> args) {
  c.host.set_window_title(args[0]);
  return CommandReply::null();
}

}  // namespace

const std::vector<HostCommand>& host_command_table() {
  // A function-local static is built once, on first use, and every lookup in invoke_handler walks
  // it in this order.
  static const std::vector<HostCommand> table = {
      {"notify", {"title", "body"}, notify},
      {"read_pdf", {"path"}, read_pdf_command},
      {"save_bytes", {}, save_bytes_command},  // raw body and the x-path header
      {"open_external", {"url"}, open_external},
      {"frontend_ready", {}, frontend_ready},
      {"pick_open_path", {}, pick_open_path},
      {"pick_save_path", {"defaultName"}, pick_save_path},
      {"set_window_title", {"title"}, set_window_title},
  };
  return table;
}

std::vector<std::string> host_command_names() {
  std::vector<std::string> names;
  for (const auto& command : host_command_table()) names.emplace_back(command.name);
  return names;
}

bool is_external_url_allowed(std::string_view url, std::string_view site_origin) {
  // The comparison is byte-exact with no case folding. Only the origin itself, the origin followed
  // by "/", or a mailto: address is accepted, so the origin followed by ".other" is refused.
  if (url == site_origin) return true;
  if (url.starts_with(site_origin) && url.substr(site_origin.size()).starts_with('/')) return true;
  return url.starts_with("mailto:");
}

FileDialogRequest save_dialog_for(std::string_view default_name) {
  FileDialogRequest request;
  request.title = "Save As";
  // Only the page builds this name: the dialog gets its last component, never a path
  // that would save into another folder than the one it shows.
  std::string name(default_name.substr(default_name.find_last_of('/') + 1));
  std::erase(name, '\0');
  // These names are cleared so they fall back to "document.pdf" below.
  if (name == "." || name == "..") name.clear();
  request.suggested_name = is_blank(name) ? "document.pdf" : std::move(name);
  // Only ASCII letters can lower-case into these endings, so ASCII folding gives the
  // same answer as full Unicode lower-casing here.
  const std::string lower = ascii_lower(request.suggested_name);
  // The endings are tried in this order, and any other ending gets the PDF filter; "report.docx"
  // gets the Word filter.
  if (lower.ends_with(".zip"))
    request.filter = {"ZIP archive", {"zip"}};
  else if (lower.ends_with(".docx"))
    request.filter = {"Word document", {"docx"}};
  else if (lower.ends_with(".jpg") || lower.ends_with(".jpeg"))
    request.filter = {"JPEG image", {"jpg", "jpeg"}};
  else
    request.filter = {"PDF Document", {"pdf"}};
  return request;
}

CommandReply invoke_handler(const CommandCall& call, AppState& state, CommandHost& host,
                            const AppConfig& config) {
  const auto& table = host_command_table();
  const auto command = std::find_if(table.begin(), table.end(),
                                    [&](const HostCommand& c) { return c.name == call.command; });
  // An unknown name and a known name that the configuration does not list get the same failure
  // text.
  if (command == table.end() || !is_host_command(config, call.command))
    return CommandReply::failure("unknown command " + call.command);
  std::vector<std::string> args;
  // Commands without named arguments never have their body parsed as JSON.
  if (!command->arguments.empty()) {
    if (auto refusal = take_arguments(call, command->arguments, args))
      return CommandReply::failure(*refusal);
  }
  return command->run({call, state, host, config}, args);
}

}  // namespace quillary
