// What the update check tells the App, and how the running copy was installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace skiffdeck::update {

inline constexpr std::string_view kLogTarget = "orrisong_skiffdeck::update";

// How the running copy was installed, which decides what an update can do for it.
struct InstallKind {
    struct Windows {};                                  // by the maker's installer: a new installer replaces it
    struct MacApp { std::filesystem::path bundle; };    // an application bundle
    struct AppImage { std::filesystem::path file; };    // an AppImage file
    struct Elsewhere {};                                // any other copy (a system package, portable): announce only

    using Value = std::variant<Windows, MacApp, AppImage, Elsewhere>;
    Value value;

    template <class T>
    InstallKind(T v) : value(std::move(v)) {}
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
};

inline bool operator==(const InstallKind::Windows&, const InstallKind::Windows&) { return true; }
inline bool operator==(const InstallKind::Elsewhere&, const InstallKind::Elsewhere&) { return true; }
inline bool operator==(const InstallKind::MacApp& a, const InstallKind::MacApp& b) { return a.bundle == b.bundle; }
inline bool operator==(const InstallKind::AppImage& a, const InstallKind::AppImage& b) { return a.file == b.file; }
inline bool operator==(const InstallKind& a, const InstallKind& b) { return a.value == b.value; }

// The variant name as log fields show it; a path follows quoted in parentheses: AppImage("/x/p.AppImage").
std::string to_string(const InstallKind& kind);

// The outcome of a check. Only Available and Ready are sent to the App.
struct UpdateStatus {
    struct UpToDate {};
    struct Available {
        std::string version;  // the newest newer release
    };
    struct Ready {
        std::string version;             // the release whose package was verified
        std::filesystem::path package;   // the verified package file in the update cache
        InstallKind install;
    };

    using Value = std::variant<UpToDate, Available, Ready>;
    Value value;

    template <class T>
    UpdateStatus(T v) : value(std::move(v)) {}
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

}  // namespace skiffdeck::update
