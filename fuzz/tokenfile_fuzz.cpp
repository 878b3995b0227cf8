// The OAuth token file as "LoadOAuth" reads it (tokenfile::Load), under a
// key of the fuzzer's own: either form gives three texts that fit their
// fields and stores again as it was read; anything else is refused.
#include "core/TokenFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("tokenfile");
  fuzz::UseFuzzTokenKey();
  fuzz::WriteInput("in.token", data, size);
  tokenfile::Token token;
  const tokenfile::Result r = tokenfile::Load("in.token", token);
  if (r != tokenfile::Result::Ok) return 0;
  FUZZ_CHECK(size == tokenfile::kRecordSize || size == tokenfile::kProtectedSize, "only the two forms load");
  FUZZ_CHECK(token.token.size() <= tokenfile::kTokenSize && token.secret.size() <= tokenfile::kSecretSize &&
                 token.verifier.size() <= tokenfile::kVerifierSize,
             "fields");
  // What was read can be stored again and reads back the same.
  FUZZ_CHECK(tokenfile::Save("out.token", token) == tokenfile::Result::Ok, "save");
  tokenfile::Token again;
  FUZZ_CHECK(tokenfile::Load("out.token", again) == tokenfile::Result::Ok, "load again");
  FUZZ_CHECK(again.token == token.token && again.secret == token.secret && again.verifier == token.verifier,
             "round trip");
  return 0;
}
