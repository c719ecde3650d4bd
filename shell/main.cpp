// Process start-up: the account client (and, beside the rest, the read of whether a session key is
// stored), the command registry, the application context (built on its own thread with an 8 MiB
// stack, and the one the window serves its pages with), then the window and the native event
// loop. Any failure before the loop runs is fatal: one line on standard error and exit status 101.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/auth_client.hpp"
#include "shell/app_paths.hpp"
#include "shell/asset_table.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/painting_mode.hpp"
#include "shell/startup_trace.hpp"
#include "shell/stored_session.hpp"

namespace trelvo {
namespace {

// How long the end of the process waits for a read of the key store still under way.
constexpr int kKeyStoreGraceMs = 1000;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

struct AppContext {
  bool ok = false;
  std::string page_policy;
};

// Checks the embedded table and prepares the page's policy. Runs on the context thread.
void* build_context(void* out) {
  auto* context = static_cast<AppContext*>(out);
  try {
    if (!embedded_file("/index.html")) return nullptr;
    // Debug and test builds talk to the local service, whose live socket is plain ws:// on loopback.
    context->page_policy =
        content_security_policy(script_digests(), {}, {}, is_loopback_http_origin(AuthClient::origin()));
    context->ok = true;
  } catch (...) {
    context->ok = false;
  }
  return nullptr;
}

AppContext build_context_on_own_thread() {
  AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!context.ok) fatal("the generated application context panicked during its creation");
  return context;
}

void run(int argc, char** argv) {
  // Before any thread or web process starts: both read the environment.
  choose_painting_mode();
  choose_web_process_malloc();
  auto client = AuthClient::create();
  if (!client) fatal("failed to initialize secure authentication: \"" + client.error() + "\"");
  startup_mark("account client");
  // Read beside everything up to the window's first page, which waits a little for it.
  auto stored_session = StoredSessionProbe::start((*client)->session_keys());

  AppPaths paths = resolve_app_paths();
  CommandRegistry registry(CommandContext{**client, paths});

  AppContext context = build_context_on_own_thread();
  startup_mark("application context");

  ShellOptions options;
  options.page_policy = std::move(context.page_policy);
  options.stored_session = stored_session;
#ifdef TRELVO_TEST_HOOKS
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#else
  (void)argc;
  (void)argv;
#endif
  std::string error;
  bool ran = run_desktop_shell(registry, paths, options, error);
  // The read of the key store may still be running on the pool; the client and its store go with
  // this frame, so it ends first. A read that has not ended by now waits on the keyring (one
  // asking to be unlocked, one that never answers): the window is gone, so the process ends
  // without unwinding, leaving the client and its store to the read.
  if (!stored_session->wait_until_settled(kKeyStoreGraceMs)) {
    if (!ran) std::fprintf(stderr, "failed to run the Trelvo client: %s\n", error.c_str());
    std::fflush(nullptr);
    std::_Exit(ran ? 0 : 101);
  }
  if (!ran) fatal("failed to run the Trelvo client: " + error);
}

}  // namespace
}  // namespace trelvo

int main(int argc, char** argv) {
  trelvo::startup_mark("main");
  trelvo::run(argc, argv);
  return 0;
}
