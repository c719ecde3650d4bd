// The five Morv file commands: the chat folder, where every attachment of a conversation is
// mirrored as an ordinary file in Documents/Trelvo/Morv/<owner>/<peer>__<conversation>, and the
// playback cache in <cache>/morv-media, whose files the asset protocol serves to the page.
//
// Every name and path is built here from sanitised components; the writers refuse any file name
// the builders would not have made, so a header can never become a path. A file is written into
// ".<name>.part" and renamed into place once its last byte has arrived and been synced, and the
// folder is flushed after the rename. Folders from Morv down, and morv-media, are private to the
// user (0700), and so are the files (0600).
// Names stay within 249 bytes, so that the part file's name fits Linux's 255.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace trelvo {

inline constexpr const char* kChatMarker = "__trelvo_";
inline constexpr const char* kPlaybackPrefix = "trelvo_media_";
inline constexpr std::size_t kMaxManagedNameBytes = 249;

// One safe path component: the first `limit` scalars, control characters and "*/:<>?\| made "_",
// spaces and dots trimmed at both ends, "unknown" when nothing is left, and "_" in front of a
// reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the first dot, any case).
std::string sanitize_component(std::string_view text, std::size_t limit);

// date "_" stem "__trelvo_" key ["." ext]. A key of up to 73 characters (two UUIDs and a colon)
// is kept whole; a longer one becomes its first 56 characters, "-" and 16 hex digits of its
// SHA-256, so two keys never share a name by a cut.
std::string archive_file_name(std::string_view date_label, std::string_view key, std::string_view name);

// "trelvo_media_" id "." ext, ext being mp4 for QuickTime, else the name's own extension when it is
// 1 to 10 of a-z and 0-9, else "video".
std::string playback_extension(std::string_view name, std::string_view mime_type);
std::string playback_file_name(std::string_view attachment_id, std::string_view name, std::string_view mime_type);

// The writers' checks: only names the builders can make.
bool safe_managed_file_name(std::string_view name);
bool safe_playback_file_name(std::string_view name);

// Documents/Trelvo/Morv/<owner>/<peer>__<conversation>; nothing is created.
Result<std::string> archive_directory(const AppPaths& paths, std::string_view owner_id,
                                      std::string_view conversation_id, std::string_view peer_username);
// <cache>/morv-media; nothing is created.
Result<std::string> playback_directory(const AppPaths& paths);

struct ArchiveEntry {
  std::string date_label, key, name;
  std::uint64_t size = 0;
  bool ready = false;
};
struct ArchiveTarget {
  std::string file_name, key;
  bool needs_write = false;
};

// `private_root` is the first folder that is the user's alone (…/Morv, or morv-media): it and the
// folders below it are created, or set, 0700; the folders above it keep their modes.
//
// Creates the chat folder, names each entry's file and says whether it must be written, and
// removes the folder's managed files that are no longer targets (part files among them).
Result<std::vector<ArchiveTarget>> prepare_archive(const std::string& private_root, const std::string& folder,
                                                   const std::vector<ArchiveEntry>& entries);

// The sentences of one writer.
struct ChunkMessages;
extern const ChunkMessages kChatChunk;
extern const ChunkMessages kPlaybackChunk;

// Writes one chunk of `name` in `folder` (created as needed, 0700 from `private_root` down). The chunk that ends
// exactly at `total` syncs the part file, checks its length, renames it over the previous file and
// flushes the folder. Every folder creation, write, flush and rename goes through workspace/sys.hpp.
Status write_managed_chunk(const ChunkMessages& m, const std::string& private_root, const std::string& folder,
                           const std::string& name, std::uint64_t offset, std::uint64_t total,
                           const std::vector<std::uint8_t>& bytes);

// Creates the folder and reveals it with xdg-open (found on PATH), which is reaped and not awaited.
Status open_directory(const std::string& private_root, const std::string& folder);

CommandResult morv_prepare_chat_files(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_write_chat_file_chunk(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_open_chat_files(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_prepare_playback_file(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_write_playback_file_chunk(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
