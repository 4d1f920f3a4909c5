// The value codecs and the Code64 text: every decoder on hostile text, and
// each encoder's output decoded back to the value it was given ("EE-"
// letter pairs plain and mixed, "HH:" packets with any escape but '+',
// Code64, the Blowfish buffers under a key from the input).
//
// Input: one byte for the "HH:" escape, one for the key length, the key,
// then the value.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/codecs.h"
#include "tests/unit/test_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Init(argc, argv, {});
  return 0;
}

namespace {

std::string WithoutTrailingNuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void Check(char escape, const std::string& key, const std::string& value) {
  // Decoders on hostile text.
  (void)DecodeMarkedValue(value);
  (void)EeDecode(value);
  (void)HhDecodeToString(value);
  (void)HhDecodeField(value);
  (void)Code64Decode(value);
  (void)QueryToPairsString(value);
  (void)ButtonValueToQuery(value);
  BlowfishSelectKey(key);
  (void)DecryptBuffer(value, true);
  (void)DecryptBuffer(value, false);

  // Round trips.
  if (!value.empty()) {
    for (char mode : {'x', 'b', 'p'}) {
      std::optional<std::string> letters = EncodeValue(value, mode);
      fuzz::Require(letters.has_value(), "EncodeValue gave none for a value");
      std::string back = DecodeMarkedValue(std::string("EE-") + mode + *letters);
      fuzz::Require(back == value, std::string("EE- mode ") + mode + " does not decode back to the value");
    }
  }
  if (escape != '+') {
    std::string packet = HhEncodeToString(value, escape);
    fuzz::Require(HhDecodeToString(packet) == value, "an HH: packet does not decode back to the value");
  }
  fuzz::Require(Code64Decode(Code64Encode(value)) == value, "Code64 does not decode back to the bytes");
  for (bool text : {true, false}) {
    BlowfishSelectKey(key);
    std::string cipher = EncryptBuffer(value, text);
    fuzz::Require(text || cipher.size() % 8 == 0, "a cipher text that is not whole blocks");
    BlowfishSelectKey(key);
    fuzz::Require(DecryptBuffer(cipher, text) == WithoutTrailingNuls(value),
                  "the cipher text does not decrypt back to the value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char escape = static_cast<char>(data[0]);
  size_t key_length = std::min<size_t>(data[1] % 60, size - 2);
  std::string key(reinterpret_cast<const char*>(data + 2), key_length);
  std::string value(reinterpret_cast<const char*>(data + 2 + key_length), size - 2 - key_length);
  TestRequest request;
  int ended = EndsRequest([&] { Check(escape, key, value); });
  fuzz::Require(ended < 0, "a codec ended the request");
  return 0;
}
