/*
 * Registers users, signs them in by password proof or seed phrase, and lets signed-in users manage
 * their account and sessions. Registration and both kinds of sign-in end in signed_in, which
 * refuses moderated accounts, passes the store a hash of a new random key and gives the key itself
 * to the client. The remaining routes go through with_caller, except sign-out, which also answers
 * callers without a session. The handlers share the account context through a raw pointer, so it
 * must outlive the router.
 */
#include "services/account/auth_routes.hpp"

#include "services/account/secrets.hpp"
#include "services/account/usernames.hpp"

namespace trelvo::account_service {
namespace {

// Decides how a new session reaches the client and whether a device name is read. It comes from
// the route's prefix, not from anything in the request.
enum class Form { desktop, browser };

constexpr std::size_t kMaxDeviceName = 128;

// The body as a JSON object, or nothing.
std::optional<nlohmann::json> object_body(const HttpRequest& request) {
  // Parsing does not throw; malformed text, and an empty body too, comes back as a discarded
  // value. A valid array or number is turned away as well, because the callers look up members by
  // name.
  auto j = nlohmann::json::parse(request.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A missing member and one of the wrong type look the same to the caller, which answers 400 for
// both. `j` must be an object, as object_body ensures.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For answers that carry a session key, a seed phrase or account details, which no cache should
// keep.
HttpResponse no_store(HttpResponse r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse ok_json() { return HttpResponse::json(200, nlohmann::json{{"ok", true}}); }

// The device label a desktop sign-in gives; browsers give none.
Result<std::optional<std::string>> device_name_of(const nlohmann::json& body, Form form) {
  // A browser's deviceName is not even looked at, so a malformed one does not fail the request.
  if (form == Form::browser) return std::optional<std::string>{};
  auto it = body.find("deviceName");
  if (it == body.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error(kBadBody);
  auto name = it->get<std::string>();
  if (name.size() > kMaxDeviceName)
    return Error("The device name must be at most 128 characters.");
  // An empty name is stored as no name, so the session list shows null for it and not a blank
  // label.
  return std::optional<std::string>{name.empty() ? std::nullopt : std::optional{name}};
}

// Opens a session for the user and answers it in the form's way.
HttpResponse signed_in(AccountContext& ctx, const User& user, Form form,
                       const std::optional<std::string>& device_name, int status) {
  // A banned account, or one being erased, gets no new session.
  auto moderated = ctx.store.status_of(user.id);
  if (!moderated.ok()) return store_failure(moderated.error());
  if (*moderated == kSuspendedStatus || *moderated == kErasingStatus)
    return HttpResponse::error(403, kAccountSuspended);
  // The store gets only the hash, so the key cannot be read back from it later. This answer is the
  // one place where the client receives it.
  auto key = random_token(32);
  auto session = ctx.store.create_session(user.id, sha256_hex(key),
                                          form == Form::desktop ? "desktop" : "browser",
                                          device_name, ctx.now(), ctx.session_lifetime_s);
  if (!session.ok()) return store_failure(session.error());
  HttpResponse r;
  // A desktop client gets the key in the body. A browser gets it only as a cookie, which is given
  // the same lifetime as the stored session.
  if (form == Form::desktop) {
    r = HttpResponse::json(status, nlohmann::json{{"sessionToken", key}, {"user", user_json(user)}});
  } else {
    r = HttpResponse::json(status, nlohmann::json{{"user", user_json(user)}});
    r.headers.emplace_back("Set-Cookie", session_cookie(key, ctx.session_lifetime_s));
  }
  // Has to stay below both branches, which still read the key. The response keeps its own copy.
  wipe(key);
  return no_store(std::move(r));
}

// The username, password proof and device name of a registration or password sign-in.
struct PasswordForm {
  // The name as entered; callers must pass it through normalize_username before they store it or
  // look it up.
  std::string typed;
  std::string proof;
  std::optional<std::string> device;
};

// Each failure is the sentence of a 400 answer.
Result<PasswordForm> password_form_of(const HttpRequest& request, Form form) {
  // Checks only that the members are present and are strings. The proof's format is left to the
  // callers: do_register tests it, while do_login lets a bad one fail as a wrong password.
  auto body = object_body(request);
  if (!body) return Error(kBadBody);
  auto typed = text_member(*body, "username");
  auto proof = text_member(*body, "passwordProof");
  if (!typed || !proof) return Error(kBadBody);
  TRELVO_TRY(std::optional<std::string> device, device_name_of(*body, form));
  return PasswordForm{std::move(*typed), std::move(*proof), std::move(device)};
}

HttpResponse do_register(AccountContext& ctx, const HttpRequest& request, Form form) {
  auto read = password_form_of(request, form);
  if (!read.ok()) return HttpResponse::error(400, read.error());
  PasswordForm& f = *read;
  auto name = normalize_username(f.typed);
  if (!name) return HttpResponse::error(400, kUsernameRule);
  if (!is_password_proof(f.proof)) return HttpResponse::error(400, kBadProof);
  // There is no lookup beforehand: the store itself reports a taken name by returning an empty
  // value. A separate check would leave a gap in which two requests could both find the name free.
  auto created = ctx.store.create_user(*name, hash_proof(f.proof), ctx.now());
  wipe(f.proof);
  if (!created.ok()) return store_failure(created.error());
  if (!*created) return HttpResponse::error(409, kNameTaken);
  // The hook is optional and runs before the first session exists.
  if (ctx.on_account_created) ctx.on_account_created(**created);
  if (ctx.first_user_superadmin) {
    auto promoted = ctx.store.promote_if_only_user((*created)->id);
    if (!promoted.ok()) return store_failure(promoted.error());
    // `created` was filled before the promotion. Without this line signed_in would build its
    // answer from the old role.
    if (*promoted) (*created)->role = "superadmin";
  }
  return signed_in(ctx, **created, form, f.device, 201);
}

HttpResponse do_login(AccountContext& ctx, const HttpRequest& request, Form form) {
  auto read = password_form_of(request, form);
  if (!read.ok()) return HttpResponse::error(400, read.error());
  PasswordForm& f = *read;
  // An unknown name and a wrong password look the same, in text and in time.
  auto name = normalize_username(f.typed);
  // Stays empty for an unknown name and also for one that breaks the naming rule. Unlike
  // registration, sign-in does not answer 400 there, so both cases end in the same 401.
  std::optional<User> user;
  if (name) {
    auto found = ctx.store.user_by_name(*name);
    if (!found.ok()) return store_failure(found.error());
    user = *found;
  }
  // The comma expression runs verify_against_nothing for the time it takes and then yields false,
  // so a request without a matching user still does verification work.
  bool match = user ? verify_proof(user->proof_record, f.proof) : (verify_against_nothing(f.proof), false);
  wipe(f.proof);
  if (!match) return HttpResponse::error(401, kBadSignIn);
  // A suspended account is reported only from here on, so only someone with the right password
  // learns of it.
  return signed_in(ctx, *user, form, f.device, 200);
}

HttpResponse do_seed_login(AccountContext& ctx, const HttpRequest& request, Form form) {
  auto body = object_body(request);
  if (!body) return HttpResponse::error(400, kBadBody);
  auto phrase = text_member(*body, "seedPhrase");
  if (!phrase) return HttpResponse::error(400, kBadBody);
  auto device = device_name_of(*body, form);
  if (!device.ok()) return HttpResponse::error(400, device.error());
  // The lookup compares hashes, and do_issue_seed hashes the new phrase as generated. Normalizing
  // must therefore leave a freshly issued phrase unchanged, or its owner could not sign in with
  // it.
  auto normal = normalize_seed_phrase(*phrase);
  // Wiped before the result is tested, so that the early return below is covered too.
  wipe(*phrase);
  if (!normal) return HttpResponse::error(401, kBadSeed);
  auto found = ctx.store.user_by_seed(sha256_hex(*normal));
  wipe(*normal);
  if (!found.ok()) return store_failure(found.error());
  if (!*found) return HttpResponse::error(401, kBadSeed);
  return signed_in(ctx, **found, form, *device, 200);
}

// Runs `then` for a signed-in caller; 401 otherwise.
template <class Fn>
HttpResponse with_caller(AccountContext& ctx, const HttpRequest& request, Fn then) {
  // The caller lives in this function, so `then` may use the reference it gets while it runs but
  // must not keep it.
  auto caller = find_caller(ctx, request);
  if (!caller.ok()) return store_failure(caller.error());
  if (!*caller) return auth_required(request);
  return then(**caller);
}

HttpResponse do_logout(AccountContext& ctx, const HttpRequest& request) {
  // Signing out always succeeds: a session that already ended is as good as ended now.
  auto caller = find_caller(ctx, request);
  if (!caller.ok()) return store_failure(caller.error());
  if (*caller) {
    // The hook runs while the session still exists in the store; ending it comes after.
    if (ctx.on_sign_out) ctx.on_sign_out((*caller)->session.id);
    auto ended = ctx.store.end_session((*caller)->session.id);
    if (!ended.ok()) return store_failure(ended.error());
  }
  auto r = ok_json();
  auto key = session_key_of(request);
  // Looks at the request and not at the caller found above, so a cookie whose session has already
  // ended is cleared as well.
  if (key && key->second) r.headers.emplace_back("Set-Cookie", cleared_session_cookie());
  return r;
}

HttpResponse do_issue_seed(AccountContext& ctx, const Caller& caller) {
  // An early answer from the user record loaded with the request. It can be out of date, so
  // issue_seed decides again: of two simultaneous requests that both pass here, the later one gets
  // its 409 below.
  if (caller.user.seed_issued) return HttpResponse::error(409, kSeedAlreadyIssued);
  auto phrase = new_seed_phrase();
  auto issued = ctx.store.issue_seed(caller.user.id, sha256_hex(phrase));
  if (!issued.ok()) return store_failure(issued.error());
  if (!*issued) return HttpResponse::error(409, kSeedAlreadyIssued);
  // The phrase leaves the service only in this answer, as the store was given just its hash. A
  // user who loses it needs the seed reset before another can be issued.
  auto r = no_store(HttpResponse::json(200, nlohmann::json{{"seedPhrase", phrase}}));
  wipe(phrase);
  return r;
}

HttpResponse do_change_username(AccountContext& ctx, const HttpRequest& request, const Caller& caller) {
  auto body = object_body(request);
  if (!body) return HttpResponse::error(400, kBadBody);
  auto proof = text_member(*body, "passwordProof");
  auto new_proof = text_member(*body, "newPasswordProof");
  auto typed = text_member(*body, "username");
  if (!proof || !new_proof || !typed) return HttpResponse::error(400, kBadBody);
  // The new name and the new proof are checked before the current password, so a 400 for either
  // says nothing about whether that password was right.
  auto name = normalize_username(*typed);
  if (!name) return HttpResponse::error(400, kUsernameRule);
  if (!is_password_proof(*new_proof)) return HttpResponse::error(400, kBadProof);
  // 403, not 401: the session is fine, the password is not.
  bool match = verify_proof(caller.user.proof_record, *proof);
  wipe(*proof);
  if (!match) return HttpResponse::error(403, kWrongPassword);
  // Name and proof go to the store in one call, so that a taken name leaves the old proof in force
  // as well.
  auto renamed = ctx.store.rename_user(caller.user.id, *name, hash_proof(*new_proof));
  wipe(*new_proof);
  if (!renamed.ok()) return store_failure(renamed.error());
  if (!*renamed) return HttpResponse::error(409, kNameTaken);
  // The caller is const and still holds the old name; the answer is built from a corrected copy.
  User user = caller.user;
  user.username = *name;
  return HttpResponse::json(200, nlohmann::json{{"user", user_json(user)}});
}

HttpResponse do_change_password(AccountContext& ctx, const HttpRequest& request, const Caller& caller) {
  auto body = object_body(request);
  if (!body) return HttpResponse::error(400, kBadBody);
  auto current = text_member(*body, "currentPasswordProof");
  auto next = text_member(*body, "newPasswordProof");
  if (!current || !next) return HttpResponse::error(400, kBadBody);
  if (!is_password_proof(*next)) return HttpResponse::error(400, kBadProof);
  bool match = verify_proof(caller.user.proof_record, *current);
  wipe(*current);
  if (!match) return HttpResponse::error(403, kWrongPassword);
  // The new proof is stored before the other sessions end. In the opposite order, someone with the
  // old password could sign in between the two steps and keep that session.
  auto stored = ctx.store.set_proof(caller.user.id, hash_proof(*next));
  wipe(*next);
  if (!stored.ok()) return store_failure(stored.error());
  // Whoever knew the old password is signed out everywhere but here.
  auto ended = ctx.store.end_other_sessions(caller.user.id, caller.session.id);
  if (!ended.ok()) return store_failure(ended.error());
  return ok_json();
}

HttpResponse do_list_sessions(AccountContext& ctx, const Caller& caller) {
  auto sessions = ctx.store.live_sessions(caller.user.id, ctx.now());
  if (!sessions.ok()) return store_failure(sessions.error());
  auto list = nlohmann::json::array();
  for (const auto& s : *sessions) {
    // `current` marks the session this request came with, so a client can tell its own entry from
    // the others.
    list.push_back(nlohmann::json{
        {"id", s.id},
        {"current", s.id == caller.session.id},
        {"deviceName", s.device_name ? nlohmann::json(*s.device_name) : nlohmann::json(nullptr)},
        {"clientKind", s.client_kind},
        {"createdAt", s.created_at},
        {"lastActiveAt", s.last_active_at}});
  }
  return no_store(HttpResponse::json(200, nlohmann::json{{"sessions", list}}));
}

// Checks the form only: 43 characters, each a letter, a digit, '-' or '_'. An id of 42 characters
// fails on length, one of 43 with a dot fails in the loop. The cast matters because isalnum is
// undefined for negative char values.
bool is_session_id(const std::string& id) {
  if (id.size() != 43) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

HttpResponse do_end_session(AccountContext& ctx, const HttpRequest& request, const Caller& caller) {
  const auto& id = request.params.at("id");
  if (!is_session_id(id)) return HttpResponse::error(400, kBadSessionId);
  // Another account's session answers as an unknown one.
  auto ended = ctx.store.end_session_of(caller.user.id, id, ctx.now());
  if (!ended.ok()) return store_failure(ended.error());
  if (!*ended) return HttpResponse::error(404, kSessionNotFound);
  return ok_json();
}

}  // namespace

void add_auth_routes(Router& router, AccountContext& ctx) {
  auto* c = &ctx;
  // Registers the same three handlers twice, for example /api/auth/desktop/login and
  // /api/auth/login. `form` is captured by value because the loop variable is gone when requests
  // arrive.
  for (auto [prefix, form] : {std::pair{"/api/auth/desktop", Form::desktop},
                              std::pair{"/api/auth", Form::browser}}) {
    std::string p = prefix;
    router.add("POST", p + "/register", [c, form](const HttpRequest& r) { return do_register(*c, r, form); });
    router.add("POST", p + "/login", [c, form](const HttpRequest& r) { return do_login(*c, r, form); });
    router.add("POST", p + "/seed-login",
               [c, form](const HttpRequest& r) { return do_seed_login(*c, r, form); });
  }
  router.add("GET", "/api/auth/me", [c](const HttpRequest& r) {
    return with_caller(*c, r, [](const Caller& caller) {
      return no_store(HttpResponse::json(200, nlohmann::json{{"user", user_json(caller.user)}}));
    });
  });
  // Registered without with_caller, which would answer 401 to a client whose session has already
  // ended.
  router.add("POST", "/api/auth/logout", [c](const HttpRequest& r) { return do_logout(*c, r); });
  router.add("POST", "/api/auth/presence", [c](const HttpRequest& r) {
    return with_caller(*c, r, [c](const Caller& caller) {
      // Updates the last-seen time behind the dashboard's online flag, so a client has to repeat
      // this call within the 120 s window to stay online.
      auto touched = c->store.touch_presence(caller.user.id, c->now());
      if (!touched.ok()) return store_failure(touched.error());
      return ok_json();
    });
  });
  router.add("POST", "/api/auth/account/seed", [c](const HttpRequest& r) {
    return with_caller(*c, r, [c](const Caller& caller) { return do_issue_seed(*c, caller); });
  });
  router.add("PATCH", "/api/auth/account/username", [c](const HttpRequest& r) {
    return with_caller(*c, r, [c, &r](const Caller& caller) { return do_change_username(*c, r, caller); });
  });
  router.add("PATCH", "/api/auth/account/password", [c](const HttpRequest& r) {
    return with_caller(*c, r, [c, &r](const Caller& caller) { return do_change_password(*c, r, caller); });
  });
  router.add("GET", "/api/auth/sessions", [c](const HttpRequest& r) {
    return with_caller(*c, r, [c](const Caller& caller) { return do_list_sessions(*c, caller); });
  });
  router.add("DELETE", "/api/auth/sessions/:id", [c](const HttpRequest& r) {
    // The inner lambda holds the request by reference, which is enough because with_caller runs it
    // before returning.
    return with_caller(*c, r, [c, &r](const Caller& caller) { return do_end_session(*c, r, caller); });
  });
}

}  // namespace trelvo::account_service
