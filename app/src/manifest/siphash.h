#pragma once
// SipHash-c-d over a byte string. The asset embedder places the table's entries with it and the
// lookup finds them with it, so both include this one definition.
#include <cstdint>
#include <string_view>

namespace tessarine::manifest {

struct SipHash128 {
  uint64_t h1, h2;  // the first and the second 64-bit half of the result
};

namespace siphash_detail {

constexpr uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct State {
  uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  constexpr uint64_t sum() const { return v0 ^ v1 ^ v2 ^ v3; }
};

template <int C>
constexpr void compress(State& s, uint64_t m) {
  s.v3 ^= m;
  for (int i = 0; i < C; ++i) s.round();
  s.v0 ^= m;
}

constexpr uint64_t load_le(std::string_view data, size_t at, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) m |= uint64_t(static_cast<uint8_t>(data[at + i])) << (8 * i);
  return m;
}

template <int C, bool Wide>
constexpr State absorb(uint64_t k0, uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (Wide) s.v1 ^= 0xee;
  const size_t full = data.size() / 8 * 8;
  for (size_t at = 0; at < full; at += 8) compress<C>(s, load_le(data, at, 8));
  compress<C>(s, (uint64_t(data.size()) << 56) | load_le(data, full, data.size() - full));
  return s;
}

}  // namespace siphash_detail

// The 64-bit result (kept for checking the rounds against published values).
template <int C, int D>
constexpr uint64_t siphash64(uint64_t k0, uint64_t k1, std::string_view data) {
  auto s = siphash_detail::absorb<C, false>(k0, k1, data);
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.sum();
}

template <int C, int D>
constexpr SipHash128 siphash128(uint64_t k0, uint64_t k1, std::string_view data) {
  auto s = siphash_detail::absorb<C, true>(k0, k1, data);
  s.v2 ^= 0xee;
  for (int i = 0; i < D; ++i) s.round();
  const uint64_t h1 = s.sum();
  s.v1 ^= 0xdd;
  for (int i = 0; i < D; ++i) s.round();
  return {h1, s.sum()};
}

// The hash of the asset table's perfect-hash maps: SipHash-1-3, 128-bit result, keyed by the
// map's 64-bit hash key (as the first key word; the second is zero).
constexpr SipHash128 siphash13_128(uint64_t key, std::string_view data) {
  return siphash128<1, 3>(key, 0, data);
}

}  // namespace tessarine::manifest
