/*
 * Signs users in and out and manages their account through the service, keeping the stored session
 * key and the session_active flag in step. Every sign-in ends in persist_auth_result, which stores
 * the key before the user is returned. auth_me and auth_logout load the key with its generation
 * and hand that generation to the later revoke or flag change, tying it to the key they used.
 * Proofs, seeds and request bodies are cleared once used, before the outcome is examined.
 */
#include "commands/auth.hpp"

#include "account/auth_client.hpp"
#include "account/password_proof.hpp"
#include "account/paths.hpp"
#include "account/records.hpp"
#include "account/request.hpp"
#include "account/session_key_store.hpp"

namespace trelvo {
namespace {

Secret secret_arg(const CommandArgs& args, const char* key) { return Secret(args.text(key)); }

// Stores the new session's key and sets the flag; the user only when both happened.
CommandResult persist_auth_result(AuthClient& client, Result<DesktopAuthResponse> outcome) {
  // A failed sign-in returns here, before the key store or the flag is touched, so an existing
  // session stays as it was.
  if (!outcome) return Error(outcome.error());
  DesktopAuthResponse response = std::move(outcome).value();
  auto stored = client.session_keys().store_and_activate(std::move(response.session_token),
                                                         client.session_active);
  if (!stored) return Error(stored.error());
  return response.user.to_json();
}

// Registration and login differ only in path and password rule. The password is used up in
// deriving the proof, which depends on the username too; authenticate receives the proof and never
// the password.
CommandResult password_sign_in(CommandContext& ctx, const CommandArgs& args, const char* path,
                               PasswordRule rule) {
  std::string username = args.text("username");
  TRELVO_TRY(Secret proof, derive_password_proof(username, secret_arg(args, "password"), rule));
  auto outcome = authenticate(ctx.client, path, username, proof);
  // Cleared before the outcome is looked at, so success and failure both pass through it.
  proof.clear();
  return persist_auth_result(ctx.client, std::move(outcome));
}

}  // namespace

// NewPassword applies where a password is being chosen, here and in auth_change_password; existing
// passwords use Standard.
CommandResult auth_register(CommandContext& ctx, const CommandArgs& args) {
  return password_sign_in(ctx, args, "/api/auth/desktop/register", PasswordRule::NewPassword);
}

CommandResult auth_login(CommandContext& ctx, const CommandArgs& args) {
  return password_sign_in(ctx, args, "/api/auth/desktop/login", PasswordRule::Standard);
}

// Needs no username and derives no proof: the seed phrase itself is handed to authenticate_seed.
CommandResult auth_seed_login(CommandContext& ctx, const CommandArgs& args) {
  Secret seed = secret_arg(args, "seedPhrase");
  auto outcome = authenticate_seed(ctx.client, seed);
  seed.clear();
  return persist_auth_result(ctx.client, std::move(outcome));
}

// Answers the user, or null when there is no session. Null covers both no stored key and a key the
// service rejects with 401; other failures are returned as errors and leave the key and flag
// alone.
CommandResult auth_me(CommandContext& ctx, const CommandArgs&) {
  AuthClient& client = ctx.client;
  TRELVO_TRY(LoadedKey loaded, client.session_keys().load_session_token());
  if (!loaded.key) {
    client.session_keys().set_flag_if_current(loaded.generation, client.session_active, false);
    return Json(nullptr);
  }
  auto sent = authorized(client, Method::Get, "/api/auth/me", *loaded.key);
  // The key is dropped as soon as the request has returned, since only the generation is needed
  // from here on.
  loaded.key.reset();
  if (!sent) return Error(sent.error());
  if (sent->status == 401) {
    // If the rejected key cannot be revoked, that error is returned in place of null.
    TRELVO_TRY(Revoke revoked, client.session_keys().revoke(loaded.generation, client.session_active));
    (void)revoked;
    return Json(nullptr);
  }
  TRELVO_TRY(UserResponse response, decode_response<UserResponse>(*sent));
  // A sign-in or sign-out that finished meanwhile owns the flag now.
  client.session_keys().set_flag_if_current(loaded.generation, client.session_active, true);
  return response.user.to_json();
}

CommandResult auth_logout(CommandContext& ctx, const CommandArgs&) {
  AuthClient& client = ctx.client;
  // The flag goes down before the key is loaded and the request sent, and its old value is kept so
  // that the failure paths can restore it.
  bool was_active = client.session_active.exchange(false);
  auto loaded = client.session_keys().load_session_token();
  if (!loaded) {
    // The key stays where it is, so the flag goes back to what it was.
    if (was_active) client.session_active.store(true);
    return Error(loaded.error());
  }
  // No key means nothing to revoke, so logging out twice succeeds and the flag stays false. With a
  // key, the service's answer is ignored and the local sign-out goes ahead even if the request
  // failed.
  if (!loaded->key) return Json(nullptr);
  (void)authorized(client, Method::Post, "/api/auth/logout", *loaded->key);
  loaded->key.reset();
  auto revoked = client.session_keys().revoke(loaded->generation, client.session_active);
  if (!revoked) {
    // The key could not be deleted and stays: keep the flag consistent with it.
    client.session_keys().set_flag_if_current(loaded->generation, client.session_active, was_active);
    return Error(revoked.error());
  }
  return Json(nullptr);
}

// Success takes two steps: the answer must decode, and its ok member must be true.
CommandResult auth_presence(CommandContext& ctx, const CommandArgs&) {
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Post, "/api/auth/presence"));
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(answer));
  if (!ok.ok) return Error("The presence update was rejected.");
  return Json(nullptr);
}

CommandResult auth_issue_seed(CommandContext& ctx, const CommandArgs&) {
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Post, "/api/auth/account/seed"));
  TRELVO_TRY(SeedResponse seed, decode_response<SeedResponse>(answer));
  Json phrase = std::move(seed.seed_phrase);
  // A move need not erase what it leaves behind, so the source is wiped as well.
  wipe(seed.seed_phrase);
  return phrase;
}

CommandResult auth_change_username(CommandContext& ctx, const CommandArgs& args) {
  std::string current_username = args.text("currentUsername");
  std::string new_username = args.text("newUsername");
  Secret password = secret_arg(args, "currentPassword");
  // The proof depends on the username, so a new name needs a second proof from the same password.
  // The copy must be made before the move below empties the original.
  Secret password_again = Secret::copy_of(password.view());
  TRELVO_TRY(Secret proof, derive_password_proof(current_username, std::move(password), PasswordRule::Standard));
  TRELVO_TRY(Secret new_proof,
             derive_password_proof(new_username, std::move(password_again), PasswordRule::Standard));
  Secret body = write_username_change(new_proof.view(), proof.view(), new_username);
  // The body has been written from both proofs by now, so they can go before the request is sent.
  proof.clear();
  new_proof.clear();
  auto sent = authenticated_json_request(ctx.client, Method::Patch, "/api/auth/account/username", body);
  body.clear();
  if (!sent) return Error(sent.error());
  TRELVO_TRY(UserResponse response, decode_response<UserResponse>(*sent));
  return response.user.to_json();
}

CommandResult auth_change_password(CommandContext& ctx, const CommandArgs& args) {
  std::string username = args.text("username");
  Secret current = secret_arg(args, "currentPassword");
  Secret fresh = secret_arg(args, "newPassword");
  TRELVO_TRY(Secret current_proof, derive_password_proof(username, std::move(current), PasswordRule::Standard));
  // Both proofs are derived before any request, so a new password that is refused here changes
  // nothing at the service.
  TRELVO_TRY(Secret new_proof, derive_password_proof(username, std::move(fresh), PasswordRule::NewPassword));
  Secret body = write_password_change(current_proof.view(), new_proof.view());
  current_proof.clear();
  new_proof.clear();
  auto sent = authenticated_json_request(ctx.client, Method::Patch, "/api/auth/account/password", body);
  body.clear();
  if (!sent) return Error(sent.error());
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(*sent));
  if (!ok.ok) return Error("The password change was rejected.");
  return Json(nullptr);
}

CommandResult auth_sessions(CommandContext& ctx, const CommandArgs&) {
  return authorized_request(ctx.client, Method::Get, "/api/auth/sessions");
}

CommandResult auth_terminate_session(CommandContext& ctx, const CommandArgs& args) {
  // An id that session_id_path refuses ends the command before a request is made.
  TRELVO_TRY(std::string path, session_id_path(args.text("sessionId")));
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Delete, path));
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(answer));
  if (!ok.ok) return Error("The session could not be terminated.");
  return Json(nullptr);
}

}  // namespace trelvo
