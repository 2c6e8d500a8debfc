#pragma once
// Hooks that several parts of the program fill: each part adds its work
// after what the hook already held, so the order of installation is the
// order of running.

#include <functional>
#include <type_traits>
#include <utility>

// Makes the hook run what it held before (when anything), then `next`.
template <typename... A>
void ChainAfter(std::function<void(A...)> &hook, std::type_identity_t<std::function<void(A...)>> next)
{
    hook = [previous = std::move(hook), next = std::move(next)](A... args) {
        if (previous)
            previous(args...);
        next(args...);
    };
}
