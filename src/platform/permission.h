#pragma once

namespace vistrel {

// How the desktop answers an application that wants to use one of its services.
enum class Access {
    Open,         // every client may: the desktop has no permission for it
    Unavailable,  // the desktop offers it to no application
};

// Whether the service may be used now.
constexpr bool usable(Access access) { return access == Access::Open; }

// A permission the desktop may hold for this application.
class Permission {
public:
    virtual ~Permission() = default;
    virtual Access access() = 0;
};

// The answer of a desktop without such a permission, where every client may.
class OpenAccess final : public Permission {
public:
    Access access() override { return Access::Open; }
};

// The answer of a desktop that offers the service to no application.
class UnavailableAccess final : public Permission {
public:
    Access access() override { return Access::Unavailable; }
};

}  // namespace vistrel
