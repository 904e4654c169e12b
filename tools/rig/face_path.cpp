// SPDX-License-Identifier: GPL-3.0-or-later
// Where the person in the room is at each moment.
#include <cmath>

#include "tools/rig/rig.h"

namespace rig {

namespace {
struct NamedKind {
    const char* name;
    PathKind kind;
};
constexpr NamedKind kKinds[] = {
    {"still", PathKind::Still}, {"drift", PathKind::Drift},     {"circle", PathKind::Circle},
    {"jumps", PathKind::Jumps}, {"walkout", PathKind::WalkOut}, {"twopeople", PathKind::TwoPeople},
};

// Goes from 0 up to `span`, down to -`span` and back to 0, at `speed`
// units a second, over and over.
double triangle(double t, double span, double speed)
{
    if (span <= 0 || speed <= 0)
        return 0;
    const double period = 4 * span / speed;
    double phase = std::fmod(t, period) / period;  // 0..1
    if (phase < 0)
        phase += 1;
    if (phase < 0.25)
        return 4 * span * phase;
    if (phase < 0.75)
        return span * (2 - 4 * phase);
    return span * (4 * phase - 4);
}
}  // namespace

std::optional<PathKind> path_kind_from_name(const std::string& name)
{
    for (const NamedKind& k : kKinds)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

const char* path_kind_name(PathKind kind)
{
    for (const NamedKind& k : kKinds)
        if (kind == k.kind)
            return k.name;
    return "?";
}

std::vector<std::string> path_kind_names()
{
    std::vector<std::string> names;
    for (const NamedKind& k : kKinds)
        names.emplace_back(k.name);
    return names;
}

FacePath::FacePath(PathOptions options) : options_(std::move(options)) {}

double FacePath::speed() const
{
    if (options_.speed > 0)
        return options_.speed;
    return options_.kind == PathKind::WalkOut ? 10.0 : 1.0;
}

std::optional<Direction> FacePath::at(double t) const
{
    const PathOptions& o = options_;
    const Direction start = o.start;
    const double v = speed();
    switch (o.kind) {
    case PathKind::Still:
    case PathKind::TwoPeople:
        return start;
    case PathKind::Drift:
        return Direction{start.pan + triangle(t, o.drift_span, v), start.tilt + triangle(t, o.drift_span / 3, v / 2)};
    case PathKind::Circle: {
        const double angle = o.radius > 0 ? v * t / o.radius : 0;
        // Round `start`, from the top of the circle, setting off to the right.
        return Direction{start.pan + o.radius * std::sin(angle), start.tilt - o.radius * std::cos(angle)};
    }
    case PathKind::Jumps: {
        if (o.places.empty() || o.dwell <= 0 || t < o.dwell)
            return start;
        const long jump = static_cast<long>(std::floor(t / o.dwell));  // 1, 2, ...
        const Direction& offset = o.places[static_cast<size_t>(jump - 1) % o.places.size()];
        return Direction{start.pan + offset.pan, start.tilt + offset.tilt};
    }
    case PathKind::WalkOut: {
        // Stand, walk to the door, stay out, walk back from the door; again.
        const double walk = std::abs(o.door_pan - start.pan) / v;
        const double cycle = o.dwell + walk + o.away + walk;
        double s = std::fmod(std::max(0.0, t), cycle);
        const double towards_door = o.door_pan >= start.pan ? 1 : -1;
        if (s < o.dwell)
            return start;
        s -= o.dwell;
        if (s < walk)
            return Direction{start.pan + towards_door * v * s, start.tilt};
        s -= walk;
        if (s < o.away)
            return std::nullopt;
        s -= o.away;
        return Direction{o.door_pan - towards_door * v * s, start.tilt};
    }
    }
    return start;
}

std::optional<Passer> FacePath::second_at(double t) const
{
    const PathOptions& o = options_;
    if (o.kind != PathKind::TwoPeople || o.passer_speed <= 0)
        return std::nullopt;
    // Waits at the left, crosses in front to the right, waits, crosses back
    // behind; a little lower in front and higher behind, as a nearer and a
    // farther person of the same height.
    const double walk = 2 * o.passer_span / o.passer_speed;
    const double cycle = 2 * (o.dwell + walk);
    double s = std::fmod(std::max(0.0, t), cycle);
    const double left = o.start.pan - o.passer_span, right = o.start.pan + o.passer_span;
    if (s < o.dwell)
        return Passer{{left, o.start.tilt + 1}, true};
    s -= o.dwell;
    if (s < walk)
        return Passer{{left + o.passer_speed * s, o.start.tilt + 1}, true};
    s -= walk;
    if (s < o.dwell)
        return Passer{{right, o.start.tilt - 1}, false};
    s -= o.dwell;
    return Passer{{right - o.passer_speed * s, o.start.tilt - 1}, false};
}

}  // namespace rig
