// ordinary_user.h - for tests of what a user without permission sees.
//
// Running as root, an OrdinaryUser takes the part of the user "nobody" (the
// effective user and group) for its life, so that file permissions apply;
// run by anyone else it changes nothing, and the test arranges the
// permissions against that user instead. The change holds for every thread
// of the process: make one only while no other thread of the test opens
// files or ports it must own.
//
// Any thread; Ok() tells whether the permissions of an ordinary user apply.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace drovik::test {

class OrdinaryUser {
public:
    OrdinaryUser() {
        if (geteuid() == 0) switched_ = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
    }
    ~OrdinaryUser() {
        if (!switched_) return;
        [[maybe_unused]] const int user = seteuid(0);
        [[maybe_unused]] const int group = setegid(0);
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool Ok() const { return geteuid() != 0; }

private:
    static constexpr uid_t kNobody = 65534;
    bool switched_ = false;
};

}  // namespace drovik::test
