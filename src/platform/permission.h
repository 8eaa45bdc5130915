#pragma once

namespace vistrel {

// How the desktop answers an application that wants to use one of its services.
enum class Access {
    Open,         // every client may: the desktop has no permission for it
    Granted,      // the user has granted the permission
    Denied,       // the user has not granted it; the desktop can be asked to prompt
    Unavailable,  // the desktop offers it to no application
};

// Whether the service may be used now.
constexpr bool usable(Access access) { return access == Access::Open || access == Access::Granted; }

// A permission the desktop may hold for this application.
class Permission {
public:
    virtual ~Permission() = default;
    virtual Access access() = 0;
    // Asks the desktop to prompt the user, or to list this application in its settings.
    // False when it has nothing to ask: the access is not Denied.
    virtual bool request() = 0;
};

// The answer of a desktop without such a permission, where every client may.
class OpenAccess final : public Permission {
public:
    Access access() override { return Access::Open; }
    bool request() override { return false; }
};

// The answer of a desktop that offers the service to no application.
class UnavailableAccess final : public Permission {
public:
    Access access() override { return Access::Unavailable; }
    bool request() override { return false; }
};

}  // namespace vistrel
