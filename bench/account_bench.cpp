// One password proof, as the backend derives it, beside OpenSSL's own PBKDF2 on the same input:
// the difference is what normalising, encoding and the blocking pool cost on top of the KDF.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <string>

#include "account/password_proof.hpp"

namespace {

const std::string kUser = "  Bench_User ";
const std::string kPassword = "correct horse battery staple";

void BM_PasswordProof(benchmark::State& state) {
  for (auto _ : state) {
    trelvo::Secret proof = trelvo::password_proof(kUser, kPassword);
    benchmark::DoNotOptimize(proof.data());
  }
}
BENCHMARK(BM_PasswordProof)->Unit(benchmark::kMillisecond);

void BM_DerivePasswordProofOnBlockingPool(benchmark::State& state) {
  for (auto _ : state) {
    auto proof = trelvo::derive_password_proof(kUser, trelvo::Secret::copy_of(kPassword),
                                               trelvo::PasswordRule::Standard);
    benchmark::DoNotOptimize(proof.ok());
  }
}
BENCHMARK(BM_DerivePasswordProofOnBlockingPool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSslPbkdf2(benchmark::State& state) {
  std::string salt = std::string(trelvo::kProofSaltPrefix) + "bench_user";
  std::array<unsigned char, 32> key{};
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      trelvo::kProofIterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
