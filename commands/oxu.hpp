// The eighteen Oxu commands: the trainer's `oxu_` cards, training and progress, and the planner's
// `oxu_plorimet_` days, diary, plans and events. Each checks its arguments in a fixed order before
// anything else (so a bad argument is reported even when nobody is signed in), sends one request
// under /api/oxu/ and passes the service's answer on byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/secret.hpp"
#include "commands/command.hpp"
#include "util/oxu_sentences.hpp"

namespace trelvo {

// 8 to 32 ASCII hexadecimal digits of either case, byte by byte.
bool is_hex_identifier(std::string_view text);
// The shape YYYY-MM-DD only: ten bytes, digits and two hyphens; month 13 passes.
bool has_date_shape(std::string_view text);

// The validators, each answering the first failure's sentence or nothing.
std::optional<std::string> validate_oxu_card(const CommandArgs& input);
std::optional<std::string> plorimet_date(std::string_view date);
std::optional<std::string> validate_plorimet_diary(const CommandArgs& diary);
std::optional<std::string> validate_plorimet_plans(const std::vector<CommandArgs>& plans);
std::optional<std::string> validate_plorimet_event(const CommandArgs& input);

// Request bodies in the records' key order.
Secret oxu_card_body(const CommandArgs& input);
Secret oxu_grade_body(std::string_view card_id, std::string_view action);
Secret oxu_delete_cards_body(const std::vector<std::string>& card_ids);
Secret plorimet_diary_body(const CommandArgs& diary);
Secret plorimet_plans_body(const std::vector<CommandArgs>& plans);
Secret plorimet_day_body(const CommandArgs& input);
Secret plorimet_event_body(const CommandArgs& input);

CommandResult oxu_bootstrap(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_cards(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_create_card(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_update_card(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_delete_card(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_delete_cards(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_train_next(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_grade(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_progress(CommandContext& ctx, const CommandArgs& args);

CommandResult oxu_plorimet_bootstrap(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_day(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_save_day(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_save_diary(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_save_plans(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_events(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_create_event(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_update_event(CommandContext& ctx, const CommandArgs& args);
CommandResult oxu_plorimet_delete_event(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
