#include "playback/channels.h"

#include <array>
#include <bit>

namespace orrisong::playback {

namespace {

using P = SpeakerPosition;

// -3 dB: the gain for folding one speaker onto a neighbour (or a pair) without raising its power.
constexpr float kMinus3Db = 0.70710677f;
// -6 dB: the gain for a speaker that reaches the target only through the centre, or a height
// channel split over a pair.
constexpr float kMinus6Db = 0.5f;

constexpr std::array<SpeakerPosition, 8> kEightChannels = {
    P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::RearLeft, P::RearRight, P::SideLeft, P::SideRight};

// Position of each mask bit below 32, in the common channel-mask order; bits past the named
// speakers are Unknown.
constexpr SpeakerPosition position_of_mask_bit(unsigned bit) {
    constexpr std::array<SpeakerPosition, 18> named = {
        P::FrontLeft,        P::FrontRight, P::FrontCentre, P::Lfe,      P::RearLeft,    P::RearRight,
        P::FrontLeftCentre, P::FrontRightCentre, P::RearCentre, P::SideLeft, P::SideRight, P::TopCentre,
        P::TopLeft,          P::TopCentre,  P::TopRight,    P::TopLeft,  P::TopCentre,   P::TopRight};
    return bit < named.size() ? named[bit] : P::Unknown;
}

// First channel index of each position in a layout (index 0 unused: there is no code 0).
class FirstIndex {
public:
    explicit FirstIndex(const SpeakerLayout& layout) {
        first_.fill(kAbsent);
        for (size_t i = 0; i < layout.size(); ++i) {
            auto code = static_cast<size_t>(layout[i]);
            if (code < first_.size() && first_[code] == kAbsent) first_[code] = static_cast<uint32_t>(i);
        }
    }
    bool has(SpeakerPosition p) const { return index(p) != kAbsent; }
    uint32_t operator[](SpeakerPosition p) const { return index(p); }

private:
    static constexpr uint32_t kAbsent = UINT32_MAX;
    uint32_t index(SpeakerPosition p) const {
        auto code = static_cast<size_t>(p);
        return code < first_.size() ? first_[code] : kAbsent;
    }
    std::array<uint32_t, 16> first_{};
};

class RouteBuilder {
public:
    RouteBuilder(const SpeakerLayout& target, std::vector<MixRoute>& routes) : target_(target), routes_(routes) {}

    // Appends a route to the first target channel of `p` when the target has one.
    bool to(uint32_t source, SpeakerPosition p, float gain) {
        if (!target_.has(p)) return false;
        routes_.push_back({source, target_[p], gain});
        return true;
    }
    void to_index(uint32_t source, uint32_t target_index, float gain) { routes_.push_back({source, target_index, gain}); }
    // Appends two routes, left member first, only when the target has both.
    bool to_pair(uint32_t source, SpeakerPosition left, SpeakerPosition right, float gain) {
        if (!target_.has(left) || !target_.has(right)) return false;
        routes_.push_back({source, target_[left], gain});
        routes_.push_back({source, target_[right], gain});
        return true;
    }

private:
    FirstIndex target_;
    std::vector<MixRoute>& routes_;
};

bool is_left_surround(SpeakerPosition p) { return p == P::RearLeft || p == P::SideLeft; }

SpeakerPosition surround_partner(SpeakerPosition p) {
    switch (p) {
        case P::RearLeft: return P::SideLeft;
        case P::SideLeft: return P::RearLeft;
        case P::RearRight: return P::SideRight;
        default: return P::RearRight;  // SideRight
    }
}

// Appends the routes of source channel `s` (position `p`): the first rule that applies wins.
void route_channel(RouteBuilder& add, const SpeakerLayout& target, uint32_t s, SpeakerPosition p, float surround_gain) {
    switch (p) {
        case P::FrontLeft:
        case P::FrontRight:
            add.to(s, p, 1.0f) || add.to(s, P::FrontCentre, kMinus3Db);
            return;
        case P::FrontCentre:
            add.to(s, p, 1.0f) || add.to_pair(s, P::FrontLeft, P::FrontRight, kMinus3Db);
            return;
        case P::Lfe:
            add.to(s, p, 1.0f);
            return;
        case P::RearLeft:
        case P::RearRight:
        case P::SideLeft:
        case P::SideRight:
            add.to(s, p, surround_gain) || add.to(s, surround_partner(p), surround_gain) ||
                add.to(s, P::RearCentre, kMinus3Db) ||
                add.to(s, is_left_surround(p) ? P::FrontLeft : P::FrontRight, kMinus3Db) ||
                add.to(s, P::FrontCentre, kMinus6Db);
            return;
        case P::FrontLeftCentre:
        case P::TopLeft:
            add.to(s, p, 1.0f) || add.to(s, P::FrontLeft, kMinus3Db) || add.to(s, P::FrontCentre, kMinus6Db);
            return;
        case P::FrontRightCentre:
        case P::TopRight:
            add.to(s, p, 1.0f) || add.to(s, P::FrontRight, kMinus3Db) || add.to(s, P::FrontCentre, kMinus6Db);
            return;
        case P::RearCentre:
            add.to(s, p, 1.0f) || add.to_pair(s, P::RearLeft, P::RearRight, kMinus3Db) ||
                add.to_pair(s, P::SideLeft, P::SideRight, kMinus3Db) ||
                add.to_pair(s, P::FrontLeft, P::FrontRight, kMinus3Db) || add.to(s, P::FrontCentre, kMinus3Db);
            return;
        case P::TopCentre:
            add.to(s, p, 1.0f) || add.to_pair(s, P::FrontLeft, P::FrontRight, kMinus6Db) ||
                add.to(s, P::FrontCentre, kMinus6Db);
            return;
        case P::Unknown:
        default:
            // An unnamed channel keeps its own index when the target has an unnamed channel there;
            // otherwise even channels lean left and odd ones right.
            if (s < target.size() && target[s] == P::Unknown) {
                add.to_index(s, s, 1.0f);
                return;
            }
            add.to(s, s % 2 == 0 ? P::FrontLeft : P::FrontRight, kMinus3Db) || add.to(s, P::FrontCentre, kMinus6Db);
            return;
    }
}

}  // namespace

SpeakerLayout layout_for_channel_count(uint32_t count) {
    switch (count) {
        case 0: return {};
        case 1: return {P::FrontCentre};
        case 2: return {P::FrontLeft, P::FrontRight};
        case 3: return {P::FrontLeft, P::FrontRight, P::FrontCentre};
        case 4: return {P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight};
        case 5: return {P::FrontLeft, P::FrontRight, P::FrontCentre, P::RearLeft, P::RearRight};
        case 6: return {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::RearLeft, P::RearRight};
        case 7: return {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::RearLeft, P::RearRight, P::RearCentre};
        default: {
            SpeakerLayout layout(kEightChannels.begin(), kEightChannels.end());
            layout.resize(count, P::Unknown);
            return layout;
        }
    }
}

SpeakerLayout layout_from_channels(const ChannelDescription& channels) {
    using Kind = ChannelDescription::Kind;
    switch (channels.kind) {
        case Kind::Mask:
            if (channels.mask >> 32 != 0) return layout_for_channel_count(static_cast<uint32_t>(std::popcount(channels.mask)));
            return layout_from_position_mask(static_cast<uint32_t>(channels.mask));
        case Kind::Discrete:
        case Kind::Ambisonic:
        case Kind::Custom:
            // The same count the decode step uses to read the buffer's interleaved frames.
            return layout_for_channel_count(channels.count());
        case Kind::None:
            return {};
    }
    return {};
}

SpeakerLayout layout_from_position_mask(uint32_t mask) {
    if (mask == 0) return {};
    if (std::has_single_bit(mask)) return {P::FrontCentre};
    SpeakerLayout layout;
    layout.reserve(static_cast<size_t>(std::popcount(mask)));
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit)) layout.push_back(position_of_mask_bit(bit));
    }
    return layout;
}

ChannelMixer ChannelMixer::create(const SpeakerLayout& source, const SpeakerLayout& target) {
    ChannelMixer mixer;
    mixer.from_layout = source;
    mixer.in_channels = static_cast<uint32_t>(source.size());
    if (source == target) {
        mixer.out_channels = mixer.in_channels;
        return mixer;
    }
    mixer.out_channels = static_cast<uint32_t>(target.size());

    std::vector<MixRoute> routes;
    RouteBuilder add(target, routes);
    if (source.size() == 1) {
        // Mono reaches both fronts at full level, else the centre, else the first channel. An empty
        // target has no channel to reach: no routes.
        if (!add.to_pair(0, P::FrontLeft, P::FrontRight, 1.0f) && !add.to(0, P::FrontCentre, 1.0f) && !target.empty()) {
            add.to_index(0, 0, 1.0f);
        }
    } else {
        FirstIndex in(source);
        FirstIndex out(target);
        bool source_has_all_surrounds = in.has(P::RearLeft) && in.has(P::RearRight) && in.has(P::SideLeft) && in.has(P::SideRight);
        bool target_has_all_surrounds = out.has(P::RearLeft) && out.has(P::RearRight) && out.has(P::SideLeft) && out.has(P::SideRight);
        // When four surrounds fold onto fewer, each pair meeting on one speaker is lowered by 3 dB.
        float surround_gain = source_has_all_surrounds && !target_has_all_surrounds ? kMinus3Db : 1.0f;
        for (uint32_t s = 0; s < source.size(); ++s) route_channel(add, target, s, source[s], surround_gain);
    }

    // One common scale so that no output channel sums more than unity gain.
    std::vector<float> sums(target.size(), 0.0f);
    for (const MixRoute& r : routes) sums[r.target] += r.gain;
    float largest = 0.0f;
    for (float sum : sums) largest = sum > largest ? sum : largest;
    if (!routes.empty() && largest > 1.0f) {
        for (MixRoute& r : routes) r.gain /= largest;
    }
    mixer.routes = std::move(routes);
    return mixer;
}

void ChannelMixer::apply(std::span<const float> input, std::vector<float>& output) const {
    if (in_channels == 0 || out_channels == 0) return;
    if (!routes) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    const size_t frames = input.size() / in_channels;
    const size_t start = output.size();
    output.resize(start + frames * out_channels, 0.0f);
    float* out = output.data() + start;
    const float* in = input.data();
    for (size_t i = 0; i < frames; ++i) {
        for (const MixRoute& r : *routes) {
            // The product is rounded to single precision before the sum (this file is built
            // without floating-point contraction, so no fused multiply-add merges the two).
            float product = in[r.source] * r.gain;
            out[r.target] += product;
        }
        in += in_channels;
        out += out_channels;
    }
}

const ChannelMixer& mixer_for(MixerCache& cache, const SpeakerLayout& source, const SpeakerLayout& target) {
    if (cache && cache->target_layout == target && cache->mixer.from_layout == source) return cache->mixer;
    cache.emplace(MixerCacheEntry{target, ChannelMixer::create(source, target)});
    return cache->mixer;
}

}  // namespace orrisong::playback
