// x mod d for a divisor fixed long in advance, by multiplications instead of a division
// (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019). The replay of the
// time away takes one remainder per gatherer pick; the hardware division was its largest cost.
#pragma once

#include <cstdint>

namespace ferrowyn {

class FastMod {
  public:
    FastMod() = default;
    // d >= 1. With F = 128 fractional bits the identity below holds for every 64-bit x.
    explicit FastMod(std::uint64_t d) : d_(d), m_(~U128{0} / d + 1) {}

    std::uint64_t divisor() const { return d_; }

    // The fractional part of x / d is (m * x) mod 2^128; times d, its integer part is x mod d.
    std::uint64_t operator()(std::uint64_t x) const {
        U128 fraction = m_ * x;
        U128 low = static_cast<U128>(static_cast<std::uint64_t>(fraction)) * d_;
        U128 high = (fraction >> 64) * d_;
        return static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
    }

  private:
    __extension__ typedef unsigned __int128 U128;

    std::uint64_t d_ = 1;
    U128 m_ = 0;  // for d = 1, m wraps to 0 and every remainder is 0, as it should be
};

}  // namespace ferrowyn
