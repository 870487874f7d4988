#pragma once
// Small helpers on arrays of shared objects, used by the tree model.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace menvara::controllers {

// True when this very object (not an equal one) is in the array.
template <class T, class U>
bool ContainsObjectIdenticalTo(const std::vector<std::shared_ptr<T>>& array, const U* object) {
    return std::any_of(array.begin(), array.end(), [object](const auto& p) { return p.get() == object; });
}

// Inserts the objects of `objects`, in their order, from `index` on. An index
// past the end throws std::out_of_range and changes nothing.
template <class T>
void InsertObjectsFromArray(std::vector<T>& array, const std::vector<T>& objects, size_t index) {
    if (index > array.size()) throw std::out_of_range("insertObjectsFromArray: index beyond the end");
    array.insert(array.begin() + static_cast<std::ptrdiff_t>(index), objects.begin(), objects.end());
}

}  // namespace menvara::controllers
