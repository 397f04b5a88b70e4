/*
 * Defines ofPtr as an alias for std::shared_ptr.
 */
#pragma once

#include <memory>

template <typename T>
using ofPtr = std::shared_ptr<T>;
