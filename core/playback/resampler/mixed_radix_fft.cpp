#include "playback/resampler/mixed_radix_fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "common/cpu_clones.h"

namespace orrisong::playback {

namespace {

// The vector type below lives in registers inside always-inlined helpers; no call passes it, so the
// calling-convention difference this warns about never arises.
#pragma GCC diagnostic ignored "-Wpsabi"

// Roots of unity in extended precision. The angle 2 pi m / length is first brought, exactly and in
// integers, within an eighth of a turn of a multiple of a quarter turn: the library's extended sine
// and cosine reduce larger arguments with a slow multi-precision step, which made building the
// transforms of a converter take milliseconds.
struct UnitRoot {
    double cos;
    double sin;
};

// 2 pi m / length = quarter * pi / 2 + pi / 2 * rest / length, with |rest| <= length / 2.
struct Reduced {
    uint64_t quarter;
    int64_t rest;
};
Reduced reduce(uint64_t m, uint64_t length) {
    const uint64_t quarter = (4 * m + length / 2) / length;
    return {quarter, static_cast<int64_t>(4 * m) - static_cast<int64_t>(quarter * length)};
}

// cos and sin of (pi / 2 * rest / length), then turned by `quarter` quarter turns.
UnitRoot turned(uint64_t quarter, double c, double s) {
    switch (quarter % 4) {
        case 0: return {c, s};
        case 1: return {-s, c};
        case 2: return {-c, -s};
        default: return {s, -c};
    }
}

long double small_angle(uint64_t rest, uint64_t length) {
    return std::numbers::pi_v<long double> / 2.0L * static_cast<long double>(rest) / static_cast<long double>(length);
}

// e^(2 pi i m / length), m below length.
UnitRoot unit_root(uint64_t m, uint64_t length) {
    const Reduced r = reduce(m, length);
    const long double angle = small_angle(static_cast<uint64_t>(r.rest < 0 ? -r.rest : r.rest), length);
    const auto c = static_cast<double>(std::cos(angle));
    const auto s = static_cast<double>(std::sin(angle));
    return turned(r.quarter, c, r.rest < 0 ? -s : s);
}

// The roots of one order, each computed once: the twiddles of every stage of a transform are roots
// of its size (each stage's length divides it), and many repeat.
class RootTable {
public:
    explicit RootTable(uint64_t order) : order_(order), cos_(order / 2 + 1), sin_(order / 2 + 1), have_(order / 2 + 1) {}

    // e^(2 pi i m / length), `length` dividing the order and m below it.
    UnitRoot get(uint64_t m, uint64_t length) {
        const Reduced r = reduce(m * (order_ / length), order_);
        // cos is even and sin odd in the rest: one entry serves both signs.
        const auto at = static_cast<size_t>(r.rest < 0 ? -r.rest : r.rest);
        if (!have_[at]) {
            const long double angle = small_angle(at, order_);
            cos_[at] = static_cast<double>(std::cos(angle));
            sin_[at] = static_cast<double>(std::sin(angle));
            have_[at] = true;
        }
        return turned(r.quarter, cos_[at], r.rest < 0 ? -sin_[at] : sin_[at]);
    }

private:
    uint64_t order_;
    std::vector<double> cos_;
    std::vector<double> sin_;
    std::vector<bool> have_;
};

// Four doubles per operation where the processor has the registers for them; the same code runs
// on two-wide registers elsewhere (the compiler splits the operations).
using Vec = double __attribute__((vector_size(32)));
constexpr size_t kLanes = sizeof(Vec) / sizeof(double);

template <typename T>
[[gnu::always_inline]] inline T load(const double* p) {
    if constexpr (sizeof(T) == sizeof(double)) {
        return *p;
    } else {
        T v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
}

template <typename T>
[[gnu::always_inline]] inline void store(double* p, const T& v) {
    if constexpr (sizeof(T) == sizeof(double)) {
        *p = v;
    } else {
        __builtin_memcpy(p, &v, sizeof v);
    }
}

// A load of the values at p[0..] whose index (counting from p) is `at`, reading as 0 every value at
// or past `valid`: the transform's zero padding is never read, so it need not be written.
template <typename T>
[[gnu::always_inline]] inline T load_valid(const double* p, size_t at, size_t valid) {
    if constexpr (sizeof(T) == sizeof(double)) {
        return at < valid ? *p : 0.0;
    } else {
        if (at + kLanes <= valid) return load<T>(p);
        T v = {};
        for (size_t l = 0; l < kLanes; ++l) {
            if (at + l < valid) v[l] = p[l];
        }
        return v;
    }
}

// cos and sin of 2 pi q / P for q = 0 .. P-1.
template <int P>
struct Roots;
template <>
struct Roots<3> {
    static constexpr double cos[3] = {1.0, -0.5, -0.5};
    static constexpr double sin[3] = {0.0, 0.866025403784438646764, -0.866025403784438646764};
};
template <>
struct Roots<5> {
    static constexpr double cos[5] = {1.0, 0.309016994374947424102, -0.809016994374947424102, -0.809016994374947424102,
                                      0.309016994374947424102};
    static constexpr double sin[5] = {0.0, 0.951056516295153572116, 0.587785252292473129169, -0.587785252292473129169,
                                      -0.951056516295153572116};
};
template <>
struct Roots<7> {
    static constexpr double cos[7] = {1.0,
                                      0.623489801858733530525,
                                      -0.222520933956314404289,
                                      -0.900968867902419126236,
                                      -0.900968867902419126236,
                                      -0.222520933956314404289,
                                      0.623489801858733530525};
    static constexpr double sin[7] = {0.0,
                                      0.781831482468029808708,
                                      0.974927912181823607018,
                                      0.433883739117558120476,
                                      -0.433883739117558120476,
                                      -0.974927912181823607018,
                                      -0.781831482468029808708};
};

// A DFT of R points held in registers, in place. Inverse selects the kernel's sign.
template <int R, bool Inverse, typename T>
[[gnu::always_inline]] inline void butterfly(T (&re)[R], T (&im)[R]) {
    if constexpr (R == 2) {
        const T r = re[0] - re[1];
        const T i = im[0] - im[1];
        re[0] += re[1];
        im[0] += im[1];
        re[1] = r;
        im[1] = i;
    } else if constexpr (R == 4) {
        const T t0r = re[0] + re[2], t0i = im[0] + im[2];
        const T t1r = re[0] - re[2], t1i = im[0] - im[2];
        const T t2r = re[1] + re[3], t2i = im[1] + im[3];
        const T t3r = re[1] - re[3], t3i = im[1] - im[3];
        re[0] = t0r + t2r;
        im[0] = t0i + t2i;
        re[2] = t0r - t2r;
        im[2] = t0i - t2i;
        if constexpr (Inverse) {  // y1 = t1 + i t3, y3 = t1 - i t3
            re[1] = t1r - t3i;
            im[1] = t1i + t3r;
            re[3] = t1r + t3i;
            im[3] = t1i - t3r;
        } else {  // y1 = t1 - i t3, y3 = t1 + i t3
            re[1] = t1r + t3i;
            im[1] = t1i - t3r;
            re[3] = t1r - t3i;
            im[3] = t1i + t3r;
        }
    } else {
        // Odd prime: pair input k with input R-k, so that each output pair j, R-j shares the
        // cosine sums of the pairs' sums and the sine sums of their differences.
        constexpr int H = (R - 1) / 2;
        T sr[H], si[H], dr[H], di[H];
#pragma GCC unroll 8
        for (int k = 1; k <= H; ++k) {
            sr[k - 1] = re[k] + re[R - k];
            si[k - 1] = im[k] + im[R - k];
            dr[k - 1] = re[k] - re[R - k];
            di[k - 1] = im[k] - im[R - k];
        }
        T y0r = re[0];
        T y0i = im[0];
#pragma GCC unroll 8
        for (int k = 0; k < H; ++k) {
            y0r += sr[k];
            y0i += si[k];
        }
#pragma GCC unroll 8
        for (int j = 1; j <= H; ++j) {
            T ar = re[0];
            T ai = im[0];
            T br = dr[0] * Roots<R>::sin[j % R];
            T bi = di[0] * Roots<R>::sin[j % R];
            ar += sr[0] * Roots<R>::cos[j % R];
            ai += si[0] * Roots<R>::cos[j % R];
#pragma GCC unroll 8
            for (int k = 2; k <= H; ++k) {
                const double c = Roots<R>::cos[(j * k) % R];
                const double s = Roots<R>::sin[(j * k) % R];
                ar += sr[k - 1] * c;
                ai += si[k - 1] * c;
                br += dr[k - 1] * s;
                bi += di[k - 1] * s;
            }
            // y_j = A + i sigma B and y_(R-j) = A - i sigma B, sigma = +1 inverse, -1 forward.
            if constexpr (Inverse) {
                re[j] = ar - bi;
                im[j] = ai + br;
                re[R - j] = ar + bi;
                im[R - j] = ai - br;
            } else {
                re[j] = ar + bi;
                im[j] = ai - br;
                re[R - j] = ar - bi;
                im[R - j] = ai + br;
            }
        }
        re[0] = y0r;
        im[0] = y0i;
    }
}

// One butterfly column: inputs at x + k * span. Forward transforms twiddle the outputs, inverse
// ones untwiddle the inputs (conjugate twiddles), which undoes the forward step exactly.
// With Padded, the column starts at index `at` and values at or past `valid` read as 0.
template <int R, bool Inverse, bool Twiddle, typename T, bool Padded = false>
[[gnu::always_inline]] inline void column(double* xr, double* xi, size_t span, const double* wr, const double* wi,
                                          size_t at = 0, size_t valid = 0) {
    T ar[R], ai[R];
#pragma GCC unroll 8
    for (int k = 0; k < R; ++k) {
        if constexpr (Padded) {
            ar[k] = load_valid<T>(xr + k * span, at + k * span, valid);
            ai[k] = load_valid<T>(xi + k * span, at + k * span, valid);
        } else {
            ar[k] = load<T>(xr + k * span);
            ai[k] = load<T>(xi + k * span);
        }
    }
    if constexpr (Inverse && Twiddle) {
#pragma GCC unroll 8
        for (int k = 1; k < R; ++k) {
            const T c = load<T>(wr + (k - 1) * span);
            const T s = load<T>(wi + (k - 1) * span);
            const T r = ar[k] * c + ai[k] * s;
            ai[k] = ai[k] * c - ar[k] * s;
            ar[k] = r;
        }
    }
    butterfly<R, Inverse, T>(ar, ai);
    if constexpr (!Inverse && Twiddle) {
#pragma GCC unroll 8
        for (int k = 1; k < R; ++k) {
            const T c = load<T>(wr + (k - 1) * span);
            const T s = load<T>(wi + (k - 1) * span);
            const T r = ar[k] * c - ai[k] * s;
            ai[k] = ar[k] * s + ai[k] * c;
            ar[k] = r;
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < R; ++k) {
        store<T>(xr + k * span, ar[k]);
        store<T>(xi + k * span, ai[k]);
    }
}

// Two two-point butterflies held in one register: [a0 a1 b0 b1] -> [a0+a1 a0-a1 b0+b1 b0-b1].
[[gnu::always_inline]] inline void lane_butterfly2(double* xr, double* xi) {
    constexpr Vec sign = {1.0, -1.0, 1.0, -1.0};
    for (double* x : {xr, xi}) {
        const Vec v = load<Vec>(x);
        const Vec first = __builtin_shufflevector(v, v, 0, 0, 2, 2);
        const Vec second = __builtin_shufflevector(v, v, 1, 1, 3, 3);
        store<Vec>(x, first + second * sign);
    }
}

// A four-point butterfly held in one register per part. The block's outputs are left in the order
// [y0 y2 y1 y3] (position_of accounts for it): the forward direction turns natural input into that
// order, and the inverse takes that order and gives natural output.
template <bool Inverse>
[[gnu::always_inline]] inline void lane_butterfly4(Vec& ar, Vec& ai) {
    if constexpr (!Inverse) {
        // [t0 t2 t1 t3] with t0 = a0+a2, t1 = a0-a2, t2 = a1+a3, t3 = a1-a3.
        constexpr Vec first_sign = {1.0, 1.0, -1.0, -1.0};
        const Vec tr = __builtin_shufflevector(ar, ar, 0, 1, 0, 1) + __builtin_shufflevector(ar, ar, 2, 3, 2, 3) * first_sign;
        const Vec ti = __builtin_shufflevector(ai, ai, 0, 1, 0, 1) + __builtin_shufflevector(ai, ai, 2, 3, 2, 3) * first_sign;
        // y0 = t0+t2, y2 = t0-t2, y1 = t1 - i t3, y3 = t1 + i t3.
        constexpr Vec re_sign = {1.0, -1.0, 1.0, -1.0};
        constexpr Vec im_sign = {1.0, -1.0, -1.0, 1.0};
        ar = __builtin_shufflevector(tr, tr, 0, 0, 2, 2) + __builtin_shufflevector(tr, ti, 1, 1, 7, 7) * re_sign;
        ai = __builtin_shufflevector(ti, ti, 0, 0, 2, 2) + __builtin_shufflevector(ti, tr, 1, 1, 7, 7) * im_sign;
    } else {
        // [p q r s] with p = y0+y2, q = y0-y2, r = y1+y3, s = y1-y3.
        constexpr Vec first_sign = {1.0, -1.0, 1.0, -1.0};
        const Vec pr = __builtin_shufflevector(ar, ar, 0, 0, 2, 2) + __builtin_shufflevector(ar, ar, 1, 1, 3, 3) * first_sign;
        const Vec pi = __builtin_shufflevector(ai, ai, 0, 0, 2, 2) + __builtin_shufflevector(ai, ai, 1, 1, 3, 3) * first_sign;
        // a0 = p+r, a1 = q + i s, a2 = p-r, a3 = q - i s.
        constexpr Vec re_sign = {1.0, -1.0, -1.0, 1.0};
        constexpr Vec im_sign = {1.0, 1.0, -1.0, -1.0};
        ar = __builtin_shufflevector(pr, pr, 0, 1, 0, 1) + __builtin_shufflevector(pr, pi, 2, 7, 2, 7) * re_sign;
        ai = __builtin_shufflevector(pi, pi, 0, 1, 0, 1) + __builtin_shufflevector(pi, pr, 2, 7, 2, 7) * im_sign;
    }
}

template <bool Inverse>
[[gnu::always_inline]] inline void lane_butterfly4(double* xr, double* xi) {
    Vec ar = load<Vec>(xr);
    Vec ai = load<Vec>(xi);
    lane_butterfly4<Inverse>(ar, ai);
    store<Vec>(xr, ar);
    store<Vec>(xi, ai);
}

// The last two stages in one pass, when they are a radix-R stage of span 4 and the in-register
// four-point one: each group of R registers goes through the first (one column of four lanes) and
// then, register by register, through the second (in the inverse, the other way round).
template <int R, bool Inverse>
[[gnu::always_inline]] inline void run_fused_tail(double* re, double* im, const MixedRadixFft::Stage& stage,
                                                  const double* wr, const double* wi) {
    for (size_t b = 0; b < stage.count; ++b) {
        double* xr = re + b * R * 4;
        double* xi = im + b * R * 4;
        Vec ar[R], ai[R];
#pragma GCC unroll 8
        for (int k = 0; k < R; ++k) {
            ar[k] = load<Vec>(xr + 4 * k);
            ai[k] = load<Vec>(xi + 4 * k);
        }
        if constexpr (Inverse) {
#pragma GCC unroll 8
            for (int k = 0; k < R; ++k) lane_butterfly4<true>(ar[k], ai[k]);
#pragma GCC unroll 8
            for (int k = 1; k < R; ++k) {
                const Vec c = load<Vec>(wr + (k - 1) * 4);
                const Vec s = load<Vec>(wi + (k - 1) * 4);
                const Vec r = ar[k] * c + ai[k] * s;
                ai[k] = ai[k] * c - ar[k] * s;
                ar[k] = r;
            }
            butterfly<R, true, Vec>(ar, ai);
        } else {
            butterfly<R, false, Vec>(ar, ai);
#pragma GCC unroll 8
            for (int k = 1; k < R; ++k) {
                const Vec c = load<Vec>(wr + (k - 1) * 4);
                const Vec s = load<Vec>(wi + (k - 1) * 4);
                const Vec r = ar[k] * c - ai[k] * s;
                ai[k] = ar[k] * s + ai[k] * c;
                ar[k] = r;
            }
#pragma GCC unroll 8
            for (int k = 0; k < R; ++k) lane_butterfly4<false>(ar[k], ai[k]);
        }
#pragma GCC unroll 8
        for (int k = 0; k < R; ++k) {
            store<Vec>(xr + 4 * k, ar[k]);
            store<Vec>(xi + 4 * k, ai[k]);
        }
    }
}

template <int R, bool Inverse>
[[gnu::always_inline]] inline void run_stage(double* re, double* im, const MixedRadixFft::Stage& stage,
                                             const double* wr, const double* wi) {
    const size_t span = stage.span;
    if (span == 1) {
        // The innermost stage: every twiddle is 1, and a four-point butterfly (or two two-point
        // ones) fits one register, so it is done across the register's lanes.
        if constexpr (R == 4 && kLanes == 4) {
            for (size_t b = 0; b < stage.count; ++b) lane_butterfly4<Inverse>(re + 4 * b, im + 4 * b);
            return;
        } else if constexpr (R == 2 && kLanes == 4) {
            size_t b = 0;
            for (; b + 2 <= stage.count; b += 2) lane_butterfly2(re + 2 * b, im + 2 * b);
            if (b < stage.count) column<R, Inverse, false, double>(re + 2 * b, im + 2 * b, 1, wr, wi);
            return;
        }
        for (size_t b = 0; b < stage.count; ++b) column<R, Inverse, false, double>(re + b * R, im + b * R, 1, wr, wi);
        return;
    }
    for (size_t b = 0; b < stage.count; ++b) {
        double* xr = re + b * R * span;
        double* xi = im + b * R * span;
        size_t i = 0;
        for (; i + kLanes <= span; i += kLanes) column<R, Inverse, true, Vec>(xr + i, xi + i, span, wr + i, wi + i);
        for (; i < span; ++i) column<R, Inverse, true, double>(xr + i, xi + i, span, wr + i, wi + i);
    }
}

// The forward transform's first stage (one group spanning the whole size) over data whose values
// from `valid` on are taken as 0 without being read.
template <int R>
[[gnu::always_inline]] inline void run_padded_first_stage(double* re, double* im, const MixedRadixFft::Stage& stage,
                                                          const double* wr, const double* wi, size_t valid) {
    const size_t span = stage.span;
    size_t i = 0;
    for (; i + kLanes <= span; i += kLanes) {
        column<R, false, true, Vec, true>(re + i, im + i, span, wr + i, wi + i, i, valid);
    }
    for (; i < span; ++i) column<R, false, true, double, true>(re + i, im + i, span, wr + i, wi + i, i, valid);
}

// Any odd radix, one value at a time, O(radix^2) per column.
template <bool Inverse>
void run_generic_stage(double* re, double* im, const MixedRadixFft::Stage& stage, const double* wr, const double* wi,
                       const double* cs, const double* sn, double* scratch) {
    const size_t r = stage.radix;
    const size_t h = (r - 1) / 2;
    const size_t span = stage.span;
    double* ar = scratch;
    double* ai = ar + r;
    double* sr = ai + r;
    double* si = sr + h;
    double* dr = si + h;
    double* di = dr + h;
    for (size_t b = 0; b < stage.count; ++b) {
        for (size_t i = 0; i < span; ++i) {
            double* xr = re + b * r * span + i;
            double* xi = im + b * r * span + i;
            for (size_t k = 0; k < r; ++k) {
                ar[k] = xr[k * span];
                ai[k] = xi[k * span];
            }
            if (Inverse && span > 1) {
                for (size_t k = 1; k < r; ++k) {
                    const double c = wr[(k - 1) * span + i];
                    const double s = wi[(k - 1) * span + i];
                    const double t = ar[k] * c + ai[k] * s;
                    ai[k] = ai[k] * c - ar[k] * s;
                    ar[k] = t;
                }
            }
            double y0r = ar[0];
            double y0i = ai[0];
            for (size_t k = 1; k <= h; ++k) {
                sr[k - 1] = ar[k] + ar[r - k];
                si[k - 1] = ai[k] + ai[r - k];
                dr[k - 1] = ar[k] - ar[r - k];
                di[k - 1] = ai[k] - ai[r - k];
                y0r += sr[k - 1];
                y0i += si[k - 1];
            }
            xr[0] = y0r;
            xi[0] = y0i;
            for (size_t j = 1; j <= h; ++j) {
                double pr = ar[0], pi = ai[0], qr = 0, qi = 0;
                size_t q = 0;
                for (size_t k = 1; k <= h; ++k) {
                    q += j;
                    if (q >= r) q -= r;
                    pr += sr[k - 1] * cs[q];
                    pi += si[k - 1] * cs[q];
                    qr += dr[k - 1] * sn[q];
                    qi += di[k - 1] * sn[q];
                }
                double yr = Inverse ? pr - qi : pr + qi;
                double yi = Inverse ? pi + qr : pi - qr;
                double zr = Inverse ? pr + qi : pr - qi;
                double zi = Inverse ? pi - qr : pi + qr;
                if (!Inverse && span > 1) {
                    const double c1 = wr[(j - 1) * span + i], s1 = wi[(j - 1) * span + i];
                    const double c2 = wr[(r - j - 1) * span + i], s2 = wi[(r - j - 1) * span + i];
                    const double t1 = yr * c1 - yi * s1;
                    yi = yr * s1 + yi * c1;
                    yr = t1;
                    const double t2 = zr * c2 - zi * s2;
                    zi = zr * s2 + zi * c2;
                    zr = t2;
                }
                xr[j * span] = yr;
                xi[j * span] = yi;
                xr[(r - j) * span] = zr;
                xi[(r - j) * span] = zi;
            }
        }
    }
}

constexpr bool has_own_butterfly(size_t radix) {
    return radix == 2 || radix == 3 || radix == 4 || radix == 5 || radix == 7;
}

// Runs body.operator()<R>() for a radix with its own butterfly (R known when compiling).
template <typename Body>
[[gnu::always_inline]] inline void with_own_radix(size_t radix, Body&& body) {
    switch (radix) {
        case 2: body.template operator()<2>(); break;
        case 3: body.template operator()<3>(); break;
        case 4: body.template operator()<4>(); break;
        case 5: body.template operator()<5>(); break;
        case 7: body.template operator()<7>(); break;
        default: break;
    }
}

template <bool Inverse>
[[gnu::always_inline]] inline void dispatch(double* re, double* im, const MixedRadixFft::Stage& stage, const double* wr,
                                            const double* wi, const double* cs, const double* sn, double* scratch) {
    if (!has_own_butterfly(stage.radix)) {
        run_generic_stage<Inverse>(re, im, stage, wr, wi, cs, sn, scratch);
        return;
    }
    auto run = [&]<int R>() __attribute__((always_inline)) { run_stage<R, Inverse>(re, im, stage, wr, wi); };
    with_own_radix(stage.radix, run);
}

template <bool Inverse>
[[gnu::always_inline]] inline void dispatch_fused_tail(double* re, double* im, const MixedRadixFft::Stage& stage,
                                                       const double* wr, const double* wi) {
    auto run = [&]<int R>() __attribute__((always_inline)) { run_fused_tail<R, Inverse>(re, im, stage, wr, wi); };
    with_own_radix(stage.radix, run);
}

// Built for the wider instruction sets too (the butterflies gain most from the 32 registers of the
// newest); the loader picks the variant the processor runs.
CPU_CLONES void forward_stages(
    double* re, double* im, const MixedRadixFft::Stage* stages, size_t stage_count, const double* wr,
    const double* wi, const double* cs, const double* sn, double* scratch, size_t valid, bool fused_tail) {
    const size_t end = fused_tail ? stage_count - 2 : stage_count;
    size_t s = 0;
    if (end > 0 && valid < stages[0].radix * stages[0].span) {
        // Only radices with their own butterfly and a first stage wider than one column come here.
        const MixedRadixFft::Stage& st = stages[0];
        auto run = [&]<int R>() __attribute__((always_inline)) {
            run_padded_first_stage<R>(re, im, st, wr + st.twiddles, wi + st.twiddles, valid);
        };
        with_own_radix(st.radix, run);
        s = 1;
    }
    for (; s < end; ++s) {
        const MixedRadixFft::Stage& st = stages[s];
        dispatch<false>(re, im, st, wr + st.twiddles, wi + st.twiddles, cs + st.roots, sn + st.roots, scratch);
    }
    if (fused_tail) {
        const MixedRadixFft::Stage& st = stages[end];
        dispatch_fused_tail<false>(re, im, st, wr + st.twiddles, wi + st.twiddles);
    }
}

CPU_CLONES void inverse_stages(
    double* re, double* im, const MixedRadixFft::Stage* stages, size_t stage_count, const double* wr,
    const double* wi, const double* cs, const double* sn, double* scratch, bool fused_tail) {
    size_t s = stage_count;
    if (fused_tail) {
        s -= 2;
        const MixedRadixFft::Stage& st = stages[s];
        dispatch_fused_tail<true>(re, im, st, wr + st.twiddles, wi + st.twiddles);
    }
    while (s-- > 0) {
        const MixedRadixFft::Stage& st = stages[s];
        dispatch<true>(re, im, st, wr + st.twiddles, wi + st.twiddles, cs + st.roots, sn + st.roots, scratch);
    }
}

// The stage order: the costly odd radices first, while their spans are long; then the two, then
// the fours, so that the innermost stages are the cheap ones.
std::vector<size_t> radices_for(size_t n) {
    std::vector<size_t> odd;
    size_t twos = 0;
    while (n % 2 == 0) {
        n /= 2;
        ++twos;
    }
    for (size_t p = 3; p * p <= n; p += 2) {
        while (n % p == 0) {
            odd.push_back(p);
            n /= p;
        }
    }
    if (n > 1) odd.push_back(n);
    std::sort(odd.rbegin(), odd.rend());
    std::vector<size_t> radices = odd;
    if (twos % 2 == 1) radices.push_back(2);
    for (size_t k = 0; k < twos / 2; ++k) radices.push_back(4);
    return radices;
}

// The chirp transform's length for a prime: the least power of two that holds a linear
// convolution of two sequences of `radix` values.
size_t chirp_length(size_t radix) {
    size_t length = 1;
    while (length < 2 * radix - 1) length *= 2;
    return length;
}

// Time per point of one stage, roughly as measured (ns on a 2 GHz core with four-wide registers):
// a stage is a pass over the data whichever its radix, and columns that do not fill a register run
// one value at a time, several times slower. A chirp stage costs two transforms of its length and
// the chirp and kernel products per column of `radix` points.
double stage_cost(size_t radix, size_t span) {
    if (radix > MixedRadixFft::kLargestDirectRadix) {
        const size_t length = chirp_length(radix);
        return (2.0 * MixedRadixFft::cost(length) + 1.5 * static_cast<double>(length)) / static_cast<double>(radix);
    }
    double wide = 0;
    double narrow = 0;
    switch (radix) {
        case 2: wide = 0.28; narrow = 0.6; break;
        case 3: wide = 0.34; narrow = 1.1; break;
        case 4: wide = 0.40; narrow = 1.2; break;
        case 5: wide = 0.45; narrow = 1.5; break;
        case 7: wide = 0.50; narrow = 2.0; break;
        default: wide = narrow = 0.2 * static_cast<double>(radix); break;
    }
    if (span == 1 && (radix == 2 || radix == 4)) return 0.3;  // the in-register butterflies
    const double filled = static_cast<double>(span / kLanes * kLanes) / static_cast<double>(span);
    return filled * wide + (1.0 - filled) * narrow;
}

}  // namespace

MixedRadixFft::MixedRadixFft(size_t size) : size_(std::max<size_t>(size, 1)) {
    RootTable roots(size_);
    size_t span = size_;
    for (size_t radix : radices_for(size_)) {
        span /= radix;
        Stage stage;
        stage.radix = radix;
        stage.span = span;
        stage.count = size_ / (radix * span);
        stage.twiddles = twiddle_re_.size();
        // Twiddle k of column i: e^(-2 pi i k i / (radix * span)).
        const size_t length = radix * span;
        twiddle_re_.reserve(twiddle_re_.size() + (radix - 1) * span);
        twiddle_im_.reserve(twiddle_im_.size() + (radix - 1) * span);
        for (size_t k = 1; k < radix; ++k) {
            for (size_t i = 0; i < span; ++i) {
                const UnitRoot root = roots.get((k * i) % length, length);
                twiddle_re_.push_back(root.cos);
                twiddle_im_.push_back(-root.sin);
            }
        }
        stage.roots = root_cos_.size();
        if (radix > kLargestDirectRadix) {
            stage.chirp = chirps_.size();
            chirps_.push_back(make_chirp_plan(radix));
        } else if (radix > 7) {
            scratch_.resize(std::max(scratch_.size(), 4 * radix));
            for (size_t q = 0; q < radix; ++q) {
                const UnitRoot root = roots.get(q, radix);
                root_cos_.push_back(root.cos);
                root_sin_.push_back(root.sin);
            }
        }
        stages_.push_back(stage);
    }
    if (kLanes == 4 && stages_.size() >= 2) {
        const Stage& last = stages_.back();
        const Stage& before = stages_[stages_.size() - 2];
        fused_tail_ = last.radix == 4 && last.span == 1 && before.span == 4 && has_own_butterfly(before.radix);
    }
    // Never empty, so that data() is a valid pointer for the stage loops.
    twiddle_re_.push_back(1.0);
    twiddle_im_.push_back(0.0);
    root_cos_.push_back(1.0);
    root_sin_.push_back(0.0);
    scratch_.push_back(0.0);
}

MixedRadixFft::ChirpPlan MixedRadixFft::make_chirp_plan(size_t radix) {
    ChirpPlan plan;
    const size_t length = chirp_length(radix);
    plan.length = length;
    plan.transform.emplace_back(length);
    MixedRadixFft& transform = plan.transform.front();
    // c_k = e^(-pi i k^2 / radix); k^2 is reduced modulo 2 radix (the period) before the angle is
    // formed, so that large k lose no precision.
    plan.chirp_re.resize(radix);
    plan.chirp_im.resize(radix);
    for (size_t k = 0; k < radix; ++k) {
        const uint64_t q = static_cast<uint64_t>(k) * k % (2 * radix);
        const UnitRoot root = unit_root(q, 2 * radix);
        plan.chirp_re[k] = root.cos;
        plan.chirp_im[k] = -root.sin;
    }
    // b_m = conj(c_m) for the forward kernel and c_m for the inverse one, placed circularly for
    // m = -(radix - 1) .. radix - 1 (b is even in m).
    auto kernel = [&](double sign, std::vector<double>& out_re, std::vector<double>& out_im) {
        out_re.assign(length, 0.0);
        out_im.assign(length, 0.0);
        const double scale = 1.0 / static_cast<double>(length);
        for (size_t m = 0; m < radix; ++m) {
            out_re[m] = plan.chirp_re[m] * scale;
            out_im[m] = sign * plan.chirp_im[m] * scale;
            if (m > 0) {
                out_re[length - m] = out_re[m];
                out_im[length - m] = out_im[m];
            }
        }
        transform.forward(out_re.data(), out_im.data());
    };
    kernel(-1.0, plan.forward_re, plan.forward_im);
    kernel(1.0, plan.inverse_re, plan.inverse_im);
    plan.work_re.assign(length, 0.0);
    plan.work_im.assign(length, 0.0);
    return plan;
}

// Every column of a chirp stage: untwiddled inputs (inverse), the prime-point DFT by convolution,
// twiddled outputs (forward), as the other butterflies do.
template <bool Inverse>
void MixedRadixFft::run_chirp_stage(double* re, double* im, const Stage& stage) {
    ChirpPlan& plan = chirps_[stage.chirp];
    MixedRadixFft& transform = plan.transform.front();
    const size_t r = stage.radix;
    const size_t span = stage.span;
    const size_t length = plan.length;
    const double* wr = twiddle_re_.data() + stage.twiddles;
    const double* wi = twiddle_im_.data() + stage.twiddles;
    const double* cr = plan.chirp_re.data();
    const double* ci = plan.chirp_im.data();
    const double conj = Inverse ? -1.0 : 1.0;  // the inverse kernel's chirp is the conjugate
    const double* kr = Inverse ? plan.inverse_re.data() : plan.forward_re.data();
    const double* ki = Inverse ? plan.inverse_im.data() : plan.forward_im.data();
    double* ur = plan.work_re.data();
    double* ui = plan.work_im.data();
    for (size_t b = 0; b < stage.count; ++b) {
        for (size_t i = 0; i < span; ++i) {
            double* xr = re + b * r * span + i;
            double* xi = im + b * r * span + i;
            for (size_t k = 0; k < r; ++k) {
                double ar = xr[k * span];
                double ai = xi[k * span];
                if (Inverse && span > 1 && k > 0) {
                    const double c = wr[(k - 1) * span + i];
                    const double s = wi[(k - 1) * span + i];
                    const double t = ar * c + ai * s;
                    ai = ai * c - ar * s;
                    ar = t;
                }
                const double c = cr[k];
                const double s = conj * ci[k];
                ur[k] = ar * c - ai * s;
                ui[k] = ar * s + ai * c;
            }
            transform.forward(ur, ui, r);
            for (size_t p = 0; p < length; ++p) {
                const double t = ur[p] * kr[p] - ui[p] * ki[p];
                ui[p] = ur[p] * ki[p] + ui[p] * kr[p];
                ur[p] = t;
            }
            transform.inverse(ur, ui);
            for (size_t j = 0; j < r; ++j) {
                const double c = cr[j];
                const double s = conj * ci[j];
                double yr = ur[j] * c - ui[j] * s;
                double yi = ur[j] * s + ui[j] * c;
                if (!Inverse && span > 1 && j > 0) {
                    const double tc = wr[(j - 1) * span + i];
                    const double ts = wi[(j - 1) * span + i];
                    const double t = yr * tc - yi * ts;
                    yi = yr * ts + yi * tc;
                    yr = t;
                }
                xr[j * span] = yr;
                xi[j * span] = yi;
            }
        }
    }
}

size_t MixedRadixFft::first_direct_stage() const {
    size_t s = 0;
    while (s < stages_.size() && stages_[s].radix > kLargestDirectRadix) ++s;
    return s;
}

void MixedRadixFft::forward(double* re, double* im, size_t valid) {
    valid = std::min(valid, size_);
    const Stage first = stages_.empty() ? Stage{} : stages_[0];
    if (valid < size_ && (first.span == 1 || !has_own_butterfly(first.radix) || (fused_tail_ && stages_.size() == 2))) {
        std::fill(re + valid, re + size_, 0.0);
        std::fill(im + valid, im + size_, 0.0);
        valid = size_;
    }
    const size_t direct = first_direct_stage();
    for (size_t s = 0; s < direct; ++s) run_chirp_stage<false>(re, im, stages_[s]);
    forward_stages(re, im, stages_.data() + direct, stages_.size() - direct, twiddle_re_.data(), twiddle_im_.data(),
                   root_cos_.data(), root_sin_.data(), scratch_.data(), valid, fused_tail_);
}

void MixedRadixFft::inverse(double* re, double* im) {
    const size_t direct = first_direct_stage();
    inverse_stages(re, im, stages_.data() + direct, stages_.size() - direct, twiddle_re_.data(), twiddle_im_.data(),
                   root_cos_.data(), root_sin_.data(), scratch_.data(), fused_tail_);
    for (size_t s = direct; s-- > 0;) run_chirp_stage<true>(re, im, stages_[s]);
}

size_t MixedRadixFft::position_of(size_t bin) const {
    size_t position = 0;
    for (const Stage& stage : stages_) {
        size_t digit = bin % stage.radix;
        // The innermost four-point butterfly leaves its outputs as [y0 y2 y1 y3].
        if (stage.radix == 4 && stage.span == 1 && kLanes == 4 && (digit == 1 || digit == 2)) digit = 3 - digit;
        position += digit * stage.span;
        bin /= stage.radix;
    }
    return position;
}

double MixedRadixFft::cost(size_t size) {
    size = std::max<size_t>(size, 1);
    double per_point = 0.0;
    size_t span = size;
    for (size_t radix : radices_for(size)) {
        span /= radix;
        per_point += stage_cost(radix, span);
    }
    return static_cast<double>(size) * per_point;
}

}  // namespace orrisong::playback
