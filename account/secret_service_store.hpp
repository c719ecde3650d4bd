// The credential store over the desktop's Secret Service (libsecret): one generic item per service
// and account, in the default collection.
#pragma once

#include <memory>

#include "account/credential_store.hpp"

namespace trelvo {

std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace trelvo
