// The phone companion's costs, each beside its floor in the same run: sealing and opening a
// 256 KiB inner message beside a bare EVP AES-256-GCM of the same bytes (goal: within 1.5x), the
// pairing's key agreement (ECDH and HKDF) beside OpenSSL's own ECDH, and an accepted frame, whose
// device file is saved with fsync before it is acted on, beside the bare save.

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qor/base/base64.h"
#include "qor/companion/crypto.h"
#include "qor/companion/device_store.h"
#include "qor/companion/frames.h"
#include "qor/companion/pairing.h"
#include "qor/companion/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::companion;

constexpr std::size_t kInnerBytes = 256 * 1024;

const std::string& key32() {
  static const std::string key(32, '\x5a');
  return key;
}

// A push whose encoded inner message is 256 KiB, the largest turn the page sends.
const CompanionMessage& big_message() {
  static const CompanionMessage message = [] {
    CompanionMessage m{"evt", std::nullopt, "agent.turn", nlohmann::json::object(), std::nullopt};
    std::string text(kInnerBytes, 'x');
    m.payload = {{"turn", text}};
    std::size_t over = message_encode(m).size() - kInnerBytes;
    text.resize(kInnerBytes - over);
    m.payload = {{"turn", text}};
    return m;
  }();
  return message;
}

// One frame's whole way, as the relay task and the session take it: the message sealed straight
// into its relay text (one text kept from frame to frame, as the task keeps its texts), the text
// read as a relay message with the ciphertext left in it, the frame opened into one buffer kept
// from frame to frame (as the desk's own opening keeps it) and the new message read from it.
class FrameWay {
 public:
  // False, with the refusal in `failure`, when the frame did not come back.
  bool run(std::string& failure) {
    seal_text_with_key(key32(), "install", "phone", 1, counter_++, big_message(), text_);
    std::string_view ct;
    auto wire = wire_decode_in_place(text_, ct);
    if (!wire) {
      failure = wire.error();
      return false;
    }
    FrameView frame(std::get<Envelope>(*wire));
    frame.ct = ct;
    if (auto refusal = open_with_key(key32(), frame, plain_)) {
      failure = *refusal;
      return false;
    }
    auto message = message_decode(plain_);
    benchmark::DoNotOptimize(message);
    return true;
  }

 private:
  std::uint64_t counter_ = 0;
  std::string text_;
  std::string plain_;
};

// The floor: one EVP seal and one EVP open of the same encoded bytes, nothing around them.
class BareEvp {
 public:
  void run() {
    auto* key = reinterpret_cast<const unsigned char*>(key32().data());
    auto* iv = reinterpret_cast<const unsigned char*>(nonce_.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed_.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain_.data()),
                      static_cast<int>(plain_.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(sealed_.data()) + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed_.data() + plain_.size());
    EVP_CIPHER_CTX_free(ctx);
    ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(opened_.data()), &n,
                      reinterpret_cast<const unsigned char*>(sealed_.data()),
                      static_cast<int>(plain_.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed_.data() + plain_.size());
    benchmark::DoNotOptimize(
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(opened_.data()) + n, &n));
    EVP_CIPHER_CTX_free(ctx);
  }

 private:
  const std::string plain_ = message_encode(big_message());
  const std::string nonce_ = frame_nonce(1, 0);
  std::string sealed_ = std::string(plain_.size() + 16, '\0');
  std::string opened_ = std::string(plain_.size(), '\0');
};

void BM_SealAndOpenFrame(benchmark::State& state) {
  FrameWay way;
  std::string failure;
  for (auto _ : state) {
    if (!way.run(failure)) state.SkipWithError(failure.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInnerBytes));
}
BENCHMARK(BM_SealAndOpenFrame)->Unit(benchmark::kMicrosecond);

void BM_BareEvpGcm(benchmark::State& state) {
  BareEvp bare;
  for (auto _ : state) bare.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInnerBytes));
}
BENCHMARK(BM_BareEvpGcm)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The two above taken in turn, frame by frame, each timed in this thread's processor time: on a
// busy machine the two benchmarks run apart meet different loads, while here every frame and its
// floor meet the same. "ratio" is the frames' time over the floor's (the goal: within 1.5).
void BM_FrameOverBareEvp(benchmark::State& state) {
  FrameWay way;
  BareEvp bare;
  std::string failure;
  double frames = 0;
  double floor = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    if (!way.run(failure)) state.SkipWithError(failure.c_str());
    double between = thread_cpu_seconds();
    bare.run();
    double end = thread_cpu_seconds();
    frames += between - start;
    floor += end - between;
  }
  state.counters["ratio"] = frames / floor;
}
BENCHMARK(BM_FrameOverBareEvp)->Unit(benchmark::kMicrosecond);

// The desk's side of a pairing: ECDH with the phone's key (its shape checked first) and the
// HKDF derivation of the code and both frame keys.
void BM_PairingKeyAgreement(benchmark::State& state) {
  const std::string desk_secret = p256_random_secret();
  const std::string desk_public = p256_public_key(desk_secret);
  const std::string phone_public = p256_public_key(p256_random_secret());
  for (auto _ : state) {
    auto shared = p256_ecdh(desk_secret, phone_public);
    benchmark::DoNotOptimize(derive_keys(*shared, "install", desk_public, phone_public));
  }
}
BENCHMARK(BM_PairingKeyAgreement)->Unit(benchmark::kMicrosecond);

EVP_PKEY* p256_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) std::abort();
  return key;
}

// The floor: OpenSSL's own ECDH between two ready keys.
void BM_OpenSslEcdh(benchmark::State& state) {
  EVP_PKEY* mine = p256_key();
  EVP_PKEY* theirs = p256_key();
  unsigned char secret[32];
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
    std::size_t length = sizeof secret;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, theirs);
    benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, secret, &length));
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(mine);
  EVP_PKEY_free(theirs);
}
BENCHMARK(BM_OpenSslEcdh)->Unit(benchmark::kMicrosecond);

fs::path bench_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qor-bench-companion-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(bench_folder(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

// A store of eight paired phones in a real file; the first is the one that sends.
DeviceStore paired_store(PairedDevice* sender) {
  DeviceStore store = DeviceStore::load(bench_folder() / "companion-devices.json", nullptr);
  for (int i = 0; i < 8; ++i) {
    PairedDevice d;
    d.id = "phone" + std::to_string(i);
    d.name = "Phone " + std::to_string(i);
    d.public_key = std::string(130, 'a');
    d.paired_at = 1000 + i;
    d.key_to_phone = *store.store_key(key32());
    d.key_to_desk = *store.store_key(key32());
    d.epoch = 3;
    if (i == 0) *sender = d;
    store.insert(std::move(d));
  }
  return store;
}

// One small request accepted from a phone: the replay check, the tag, and the device file saved
// (fsync of the file and its folder) before the request may be acted on.
void BM_AcceptFrameWithSave(benchmark::State& state) {
  PairedDevice phone;
  DeviceStore store = paired_store(&phone);
  const CompanionMessage request{"req", 1, "agent.conversations", nlohmann::json::object(), {}};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    Envelope frame = seal_with_key(key32(), "install", phone.id, 0, counter++, request);
    Opened opened = open_frame(store, frame, 2000);
    if (opened.refused) state.SkipWithError(opened.refused->c_str());
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_AcceptFrameWithSave)->Unit(benchmark::kMicrosecond);

// The floor of the above: the same save alone.
void BM_DeviceFileSave(benchmark::State& state) {
  PairedDevice phone;
  DeviceStore store = paired_store(&phone);
  for (auto _ : state) {
    auto failure = store.save();
    if (failure) state.SkipWithError(failure->c_str());
  }
}
BENCHMARK(BM_DeviceFileSave)->Unit(benchmark::kMicrosecond);

// Where a frame's time goes beyond the cipher: the inner message's JSON both ways and the
// Base64 of the sealed bytes both ways.
void BM_PartInnerEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(message_encode(big_message()));
}
BENCHMARK(BM_PartInnerEncode)->Unit(benchmark::kMicrosecond);

void BM_PartInnerDecode(benchmark::State& state) {
  const std::string text = message_encode(big_message());
  for (auto _ : state) benchmark::DoNotOptimize(message_decode(text));
}
BENCHMARK(BM_PartInnerDecode)->Unit(benchmark::kMicrosecond);

void BM_PartBase64BothWays(benchmark::State& state) {
  const std::string text = message_encode(big_message());
  for (auto _ : state) {
    benchmark::DoNotOptimize(qor::base::base64_decode(qor::base::base64_encode(text)));
  }
}
BENCHMARK(BM_PartBase64BothWays)->Unit(benchmark::kMicrosecond);

}  // namespace
