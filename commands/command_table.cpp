/*
 * Lists the commands that can be called, each as its name, the context it is given, its argument
 * schema and the handler that runs it. Small helpers build single argument entries, the record
 * constants describe object arguments field by field, and build_table joins them with the
 * handlers. The schema is checked ahead of the handler: what is declared here is what the
 * CommandArgs getters may read without failing, so a key or kind changed here has to change in the
 * handler too.
 */
#include "commands/command_table.hpp"

#include "commands/auth.hpp"
#include "commands/canvas_media.hpp"
#include "commands/dovn.hpp"
#include "commands/dovn_pool.hpp"
#include "commands/dovn_relay.hpp"
#include "commands/morv.hpp"
#include "commands/morv_files.hpp"
#include "commands/oxu.hpp"
#include "commands/pirn.hpp"
#include "commands/sefa.hpp"
#include "commands/vurma.hpp"
#include "commands/workspace.hpp"
#include "commands/wostan.hpp"

namespace trelvo {
namespace {

// Sections whose backend is not part of this build answer this sentence.
template <const char* Section>
CommandResult unavailable(CommandContext&, const CommandArgs&) {
  return Error(std::string(Section) + " is not available in this version of Trelvo yet.");
}

constexpr char kAccount[] = "The Trelvo account";

using K = ArgKind;
// Marks the workspace, canvas media and messaging file commands in the table; the remaining
// entries use Client.
constexpr Injected App = Injected::AppAndAuth;
constexpr Injected Client = Injected::Client;

// The kind has to agree with the getter the handler calls: Text is read with text(), and a call
// that leaves the key out is refused before the handler runs.
ArgSpec text(const char* k) { return {k, K::Text}; }
// An absent value reaches the handler as null rather than as an error, so it is read with
// optional_text(). morv_history, for example, accepts a call without cursor but not one without
// limit.
ArgSpec opt_text(const char* k) { return {k, K::OptionalText}; }
// Read as 32 bits by count(), so values above 4,294,967,295 do not fit; byte amounts use size()
// instead.
ArgSpec count(const char* k) { return {k, K::Count}; }
// Read as 64 bits, which byte amounts and offsets need: an offset of 5,000,000,000 into a media
// blob would not fit a count.
ArgSpec size(const char* k) { return {k, K::Size}; }
ArgSpec flag(const char* k) { return {k, K::Flag}; }
// Has three outcomes: true, false, and null when the key is left out. admin_dashboard takes
// forceRefresh this way, so omitting it is a valid call.
ArgSpec opt_flag(const char* k) { return {k, K::OptionalFlag}; }
ArgSpec texts(const char* k) { return {k, K::TextList}; }
// Keeps the address of r, not a copy, so r must live as long as the table: pass one of the
// constants below, never a temporary. The address is the third initialiser here, while a field
// inside a RecordSpec takes its fallback third and its nested record fourth.
ArgSpec record(const char* k, const RecordSpec& r) { return {k, K::Record, &r}; }
// The same lifetime rule holds for r. The handler gets one view per element through records(), in
// the order sent, or takes the array whole with value().
ArgSpec records(const char* k, const RecordSpec& r) { return {k, K::RecordList, &r}; }

// Records whose fields the handlers read, with their field lists; the others are declared by name
// until their section's handlers read them.
const RecordSpec PirnLikeTargetInput{
    "PirnLikeTargetInput", {{"nodeId", K::Text}, {"postId", K::Text}, {"space", K::Text}}, true};
// The sizes are required except bannerSize, whose fallback of 0 stands in when a caller leaves it
// out, so the handler can read it like the others. The optional identifiers and types have no
// fallback and arrive as null, so a call without a banner reads as bannerFileId null and
// bannerSize 0.
const RecordSpec ProfileCommitInput{"ProfileCommitInput",
                                    {{"avatarFileId", K::OptionalText},
                                     {"avatarMimeType", K::OptionalText},
                                     {"avatarSize", K::Size},
                                     {"bannerFileId", K::OptionalText},
                                     {"bannerMimeType", K::OptionalText},
                                     {"bannerSize", K::Size, "0"},
                                     {"profileFileId", K::Text},
                                     {"profileSize", K::Size}},
                                    true};
// The positional form's order, which is not the order the record lists its fields in.
const RecordSpec MorvArchiveEntry{
    "MorvArchiveEntry",
    {{"dateLabel", K::Text}, {"key", K::Text}, {"name", K::Text}, {"ready", K::Flag}, {"size", K::Size}},
    true};
// nodeId is the single optional field: leaving it out yields null, whereas description must be
// sent even when it is empty.
const RecordSpec VurmaCreateInput{
    "VurmaCreateInput",
    {{"description", K::Text}, {"name", K::Text}, {"nodeId", K::OptionalText}, {"storage", K::Text}},
    true};
// Both fields are required, so a caller that changes one of them has to send the other again.
const RecordSpec VurmaUpdateInput{"VurmaUpdateInput", {{"description", K::Text}, {"name", K::Text}}, true};
const RecordSpec VurmaInviteInput{"VurmaInviteInput", {{"expiresInDays", K::Count}, {"maxUses", K::Count}}, true};
const RecordSpec VurmaNodeInput{"VurmaNodeInput", {{"nodeId", K::OptionalText}, {"storage", K::Text}}, true};
// Quotas are 64-bit sizes because byte amounts soon pass the 32-bit limit: 8 GiB is 8,589,934,592,
// about twice what a count can hold.
const RecordSpec NodeSpacesInput{"NodeSpacesInput", {{"privateQuotaBytes", K::Size}, {"publicQuotaBytes", K::Size}}};
// With four required flags a policy is sent as a whole: a call that names only wifiOnly is
// refused, so the handler never has to guess at a switch the caller did not state.
const RecordSpec NodePolicyInput{
    "NodePolicyInput",
    {{"allowDownloads", K::Flag}, {"allowUploads", K::Flag}, {"chargingOnly", K::Flag}, {"wifiOnly", K::Flag}}};
// The declared name is NodeQuickTest, without the suffix of the constant. Measurements a device
// may lack, such as battery and network speeds, are optional and arrive as null, which keeps a
// missing value apart from a measured 0. completedAt is a signed integer, unlike the unsigned
// sizes around it.
const RecordSpec NodeQuickTestRecord{"NodeQuickTest",
                                     {{"batteryPercent", K::OptionalByte},
                                      {"charging", K::OptionalFlag},
                                      {"completedAt", K::Integer},
                                      {"coordinatorLatencyMs", K::Size},
                                      {"diskReadBps", K::Size},
                                      {"diskWriteBps", K::Size},
                                      {"memoryAvailableBytes", K::Size},
                                      {"memoryTotalBytes", K::Size},
                                      {"networkDownBps", K::OptionalSize},
                                      {"networkMetered", K::OptionalFlag},
                                      {"networkType", K::Text},
                                      {"networkUpBps", K::OptionalSize},
                                      {"storageAvailableBytes", K::Size}}};
// Two forms: the file's bytes in `bodyBase64`, or the node and path to read them from in `source`
// ({origin, path, ticket}); the handler reads which one was sent.
const RecordSpec DovnStorageMoveUploadInput{"DovnStorageMoveUploadInput",
                                            {{"bodyBase64", K::OptionalText},
                                             {"chunkLength", K::Size},
                                             {"contentType", K::Text},
                                             {"origin", K::Text},
                                             {"path", K::Text},
                                             {"source", K::Any, "null"},
                                             {"storageMetadata", K::Text},
                                             {"storageMove", K::Text},
                                             {"ticket", K::Text}}};
// Serves both creating and updating an event, so an update sends the complete event again.
// remindOffsetMin may be left out even when reminderEnabled is true, because the schema looks at
// each field by itself and does not tie the two together.
const RecordSpec PlorimetEventInput{"PlorimetEventInput",
                                    {{"description", K::Text},
                                     {"eventAt", K::Text},
                                     {"notifyAtEventTime", K::Flag},
                                     {"remindOffsetMin", K::OptionalCount},
                                     {"reminderEnabled", K::Flag},
                                     {"title", K::Text}}};
// planState is declared Any, so its shape is not checked here. The record stands alone in
// oxu_plorimet_save_diary and is nested in PlorimetDayInput, so a change to it alters both
// commands.
const RecordSpec PlorimetDiaryInput{"PlorimetDiaryInput",
                                    {{"mood", K::Text}, {"planState", K::Any}, {"text", K::Text}}};
// Shared in the same way by oxu_plorimet_save_plans and the plans list of a day. id is required,
// while createdDate may be missing.
const RecordSpec PlorimetPlanInput{
    "PlorimetPlanInput",
    {{"accent", K::Flag}, {"createdDate", K::OptionalText}, {"id", K::Text}, {"text", K::Text}}};
// Nests the two records above by address, so they have to be declared first. The nullptr fills the
// fallback position: diary and plans are both required, and a day without plans sends an empty
// array.
const RecordSpec PlorimetDayInput{"PlorimetDayInput",
                                  {{"date", K::Text},
                                   {"diary", K::Record, nullptr, &PlorimetDiaryInput},
                                   {"plans", K::RecordList, nullptr, &PlorimetPlanInput}}};
// The seven texts are required for a new card as well as for an update; a field with nothing in
// it, such as note, is sent as an empty string, since leaving it out is refused.
const RecordSpec OxuCardInput{"OxuCardInput",
                              {{"article", K::Text},
                               {"example", K::Text},
                               {"german", K::Text},
                               {"note", K::Text},
                               {"plural", K::Text},
                               {"theme", K::Text},
                               {"translation", K::Text}}};
// No field is optional, so a delivery has to name its node, storage and size up front.
const RecordSpec MorvDeliveryInput{"MorvDeliveryInput",
                                   {{"id", K::Text},
                                    {"nodeId", K::Text},
                                    {"preview", K::Text},
                                    {"recipientUsername", K::Text},
                                    {"sizeBytes", K::Size},
                                    {"storage", K::Text}},
                                   true};

// Pairs each command name with its handler by position alone: the handlers share the
// CommandHandler signature, so two swapped ones would still compile and the names have to be
// matched by eye. A new command needs its entry here, its declaration in an included header and,
// for an object argument, a record constant above.
std::vector<CommandSpec> build_table() {
  // Entries read as name, context, arguments, handler and, for three of them, a final true. Those
  // three, canvas_write_media_chunk and the two morv file chunk writers, declare no arguments; the
  // canvas one takes its identifiers, offset and total from the call's headers and its data from
  // the byte body. The order of keys inside an entry does not matter to a handler, as the getters
  // look arguments up by name.
  return {
      // Knowledge workspace
      {"create_object", App, {text("workspaceId"), text("title")}, create_object},
      {"create_workspace", App, {text("name")}, create_workspace},
      {"delete_object", App, {text("workspaceId"), text("objectId")}, delete_object},
      {"delete_workspace", App, {text("workspaceId")}, delete_workspace},
      {"load_canvas_document", App, {text("workspaceId")}, load_canvas_document},
      {"list_workspaces", App, {}, list_workspaces},
      {"open_workspace", App, {text("workspaceId")}, open_workspace},
      {"rename_object", App, {text("workspaceId"), text("objectId"), text("title")}, rename_object},
      {"save_canvas_document", App, {text("workspaceId"), text("documentJson")}, save_canvas_document},
      {"update_object_document", App, {text("workspaceId"), text("objectId"), text("documentJson")},
       update_object_document},

      // Community spaces
      {"vurma_voice_ice", Client, {}, vurma_voice_ice},
      {"vurma_update_space", Client, {text("spaceId"), record("input", VurmaUpdateInput)}, vurma_update_space},
      {"vurma_space_detail", Client, {text("spaceId")}, vurma_space_detail},
      {"vurma_room_route", Client, {text("spaceId"), text("roomId")}, vurma_room_route},
      {"vurma_revoke_invite", Client, {text("spaceId"), text("inviteId")}, vurma_revoke_invite},
      {"vurma_reorder_nodes", Client, {text("spaceId"), texts("tierIds")}, vurma_reorder_nodes},
      {"vurma_remove_node", Client, {text("spaceId"), text("tierId")}, vurma_remove_node},
      {"vurma_join_space", Client, {text("inviteCode")}, vurma_join_space},
      {"vurma_delete_room", Client, {text("spaceId"), text("roomId")}, vurma_delete_room},
      {"vurma_create_space", Client, {record("input", VurmaCreateInput)}, vurma_create_space},
      {"vurma_create_room", Client, {text("spaceId"), text("name")}, vurma_create_room},
      {"vurma_create_invite", Client, {text("spaceId"), record("input", VurmaInviteInput)}, vurma_create_invite},
      {"vurma_add_node", Client, {text("spaceId"), record("input", VurmaNodeInput)}, vurma_add_node},
      {"vurma_bootstrap", Client, {}, vurma_bootstrap},

      // Canvas media
      {"canvas_write_media_chunk", App, {}, canvas_write_media_chunk, true},
      {"canvas_read_media_chunk", App, {text("workspaceId"), text("mediaId"), size("offset"), size("length")},
       canvas_read_media_chunk},
      {"canvas_media_size", App, {text("workspaceId"), text("mediaId")}, canvas_media_size},
      {"canvas_delete_media", App, {text("workspaceId"), text("mediaId")}, canvas_delete_media},
      {"canvas_list_media", App, {text("workspaceId")}, canvas_list_media},

      // Profiles
      {"profile_reserve", Client, {text("nodeId"), size("bytes")}, profile_reserve},
      {"profile_get", Client, {}, profile_get},
      {"profile_directory", Client, {texts("usernames")}, profile_directory},
      {"profile_commit", Client, {text("reservationId"), record("input", ProfileCommitInput)}, profile_commit},
      {"profile_cancel", Client, {text("reservationId")}, profile_cancel},

      // Storage nodes
      {"dovn_update_spaces", Client, {text("nodeId"), record("spaces", NodeSpacesInput)}, dovn_update_spaces},
      {"dovn_update_policy", Client, {text("nodeId"), record("policy", NodePolicyInput)}, dovn_update_policy},
      {"dovn_rename", Client, {text("nodeId"), text("name")}, dovn_rename},
      {"dovn_quick_test", Client, {text("nodeId")}, dovn_quick_test},
      {"dovn_complete_quick_test", Client, {text("nodeId"), record("result", NodeQuickTestRecord)},
       dovn_complete_quick_test},
      {"dovn_list", Client, {}, dovn_list},
      {"dovn_cancel_storage_move", Client, {text("moveId"), text("sourceNodeId")}, dovn_cancel_storage_move},
      {"dovn_complete_storage_move", Client, {text("moveId"), text("sourceNodeId"), text("targetNodeId")},
       dovn_complete_storage_move},
      {"dovn_prepare_storage_move", Client, {text("sourceNodeId"), text("targetNodeId")}, dovn_prepare_storage_move},
      {"dovn_storage_move_upload", Client, {record("input", DovnStorageMoveUploadInput)}, dovn_storage_move_upload},
      {"dovn_access", Client, {text("nodeId")}, dovn_access},
      {"dovn_delete", Client, {text("nodeId")}, dovn_delete},

      // Messaging files
      {"morv_write_playback_file_chunk", App, {}, morv_write_playback_file_chunk, true},
      {"morv_write_chat_file_chunk", App, {}, morv_write_chat_file_chunk, true},
      {"morv_prepare_chat_files", App,
       {text("ownerId"), text("conversationId"), text("peerUsername"), records("entries", MorvArchiveEntry)},
       morv_prepare_chat_files},
      {"morv_prepare_playback_file", App, {text("attachmentId"), text("name"), text("mimeType"), size("size")},
       morv_prepare_playback_file},
      {"morv_open_chat_files", App, {text("ownerId"), text("conversationId"), text("peerUsername")},
       morv_open_chat_files},

      // Planner
      {"oxu_plorimet_delete_event", Client, {text("eventId")}, oxu_plorimet_delete_event},
      {"oxu_plorimet_update_event", Client, {text("eventId"), record("input", PlorimetEventInput)},
       oxu_plorimet_update_event},
      {"oxu_plorimet_create_event", Client, {record("input", PlorimetEventInput)}, oxu_plorimet_create_event},
      {"oxu_plorimet_events", Client, {flag("includePast")}, oxu_plorimet_events},
      {"oxu_plorimet_save_day", Client, {record("input", PlorimetDayInput)}, oxu_plorimet_save_day},
      {"oxu_plorimet_save_diary", Client, {text("date"), record("diary", PlorimetDiaryInput)}, oxu_plorimet_save_diary},
      {"oxu_plorimet_save_plans", Client, {text("date"), records("plans", PlorimetPlanInput)}, oxu_plorimet_save_plans},
      {"oxu_plorimet_day", Client, {text("date")}, oxu_plorimet_day},
      {"oxu_plorimet_bootstrap", Client, {}, oxu_plorimet_bootstrap},

      // Vocabulary cards
      {"oxu_update_card", Client, {text("cardId"), record("input", OxuCardInput)}, oxu_update_card},
      {"oxu_train_next", Client, {}, oxu_train_next},
      {"oxu_progress", Client, {}, oxu_progress},
      {"oxu_grade", Client, {text("cardId"), text("action")}, oxu_grade},
      {"oxu_delete_cards", Client, {texts("cardIds")}, oxu_delete_cards},
      {"oxu_delete_card", Client, {text("cardId")}, oxu_delete_card},
      {"oxu_create_card", Client, {record("input", OxuCardInput)}, oxu_create_card},
      {"oxu_cards", Client, {text("q"), text("theme"), count("offset"), count("limit")}, oxu_cards},
      {"oxu_bootstrap", Client, {}, oxu_bootstrap},

      // Messaging
      {"morv_update_storage", Client, {text("selectedNodeId"), size("stackLimitBytes")}, morv_update_storage},
      {"morv_search_users", Client, {text("query")}, morv_search_users},
      {"morv_mark_read", Client, {texts("messageIds")}, morv_mark_read},
      {"morv_live_ticket", Client, {}, morv_live_ticket},
      {"morv_inbox", Client, {opt_text("cursor"), count("limit")}, morv_inbox},
      {"morv_history", Client, {text("username"), text("owner"), opt_text("cursor"), count("limit")},
       morv_history},
      {"morv_delete_message", Client, {text("messageId"), text("peerUsername")}, morv_delete_message},
      {"morv_delete_conversation", Client, {text("peerUsername")}, morv_delete_conversation},
      {"morv_create_delivery", Client, {record("input", MorvDeliveryInput)}, morv_create_delivery},
      {"morv_confirm_cleanup", Client, {texts("messageIds")}, morv_confirm_cleanup},
      {"morv_bootstrap", Client, {opt_text("cursor"), count("limit")}, morv_bootstrap},
      {"morv_acknowledge_deletions", Client, {texts("messageIds")}, morv_acknowledge_deletions},
      {"morv_acknowledge_conversation_deletions", Client, {texts("peerUsernames")}, morv_acknowledge_conversation_deletions},
      {"morv_acknowledge", Client, {text("deliveryId")}, morv_acknowledge},

      // Public feed and the shared public storage pool
      {"pirn_set_like", Client, {text("nodeId"), text("postId"), text("space"), flag("liked")}, pirn_set_like},
      {"pirn_public_storage", Client, {}, pirn_public_storage},
      {"pirn_public_reserve", Client, {text("nodeId"), size("bytes")}, pirn_public_reserve},
      {"pirn_public_renew", Client, {text("reservationId")}, pirn_public_renew},
      {"pirn_public_release", Client, {text("nodeId"), text("postId")}, pirn_public_release},
      {"pirn_public_commit", Client, {text("reservationId"), text("postId")}, pirn_public_commit},
      {"pirn_public_cancel", Client, {text("reservationId")}, pirn_public_cancel},
      {"pirn_node_ids", Client, {}, pirn_node_ids},
      {"pirn_like_states", Client, {records("posts", PirnLikeTargetInput)}, pirn_like_states},
      {"pirn_bootstrap", Client, {}, pirn_bootstrap},

      // Administration
      {"admin_reset_user_seed", Client, {text("userId")}, admin_reset_user_seed},
      {"admin_erase_user", Client, {text("userId")}, admin_erase_user},
      {"admin_unban_user", Client, {text("userId")}, admin_unban_user},
      {"admin_ban_user", Client, {text("userId")}, admin_ban_user},
      {"admin_dashboard", Client, {opt_flag("forceRefresh")}, admin_dashboard},
      {"admin_cloudflare", Client, {opt_flag("forceRefresh")}, admin_cloudflare},

      // Account
      {"auth_terminate_session", Client, {text("sessionId")}, auth_terminate_session},
      {"auth_sessions", Client, {}, auth_sessions},
      {"auth_register", Client, {text("username"), text("password")}, auth_register},
      {"auth_presence", Client, {}, auth_presence},
      {"auth_me", Client, {}, auth_me},
      {"auth_logout", Client, {}, auth_logout},
      {"auth_issue_seed", Client, {}, auth_issue_seed},
      {"auth_seed_login", Client, {text("seedPhrase")}, auth_seed_login},
      {"auth_login", Client, {text("username"), text("password")}, auth_login},
      {"auth_change_username", Client, {text("currentUsername"), text("newUsername"), text("currentPassword")},
       auth_change_username},
      {"auth_change_password", Client, {text("username"), text("currentPassword"), text("newPassword")},
       auth_change_password},
  };
}

}  // namespace

// Hands out the one shared table. It is built on the first call, and the language guarantees that
// concurrent first calls build it once. It does not change afterwards, so callers may keep
// references to its entries.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace trelvo
