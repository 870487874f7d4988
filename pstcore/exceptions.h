#pragma once
// The errors of the PST storage layer. Damaged stored data raises database_corrupt
// (or its signature form); an absent key raises key_not_found, which callers may
// treat as "absent"; everything else is a plain standard error.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pstcore {

class database_corrupt : public std::runtime_error {
public:
    explicit database_corrupt(const std::string& message) : std::runtime_error(message) {}
};

class sig_mismatch : public database_corrupt {
public:
    sig_mismatch(const std::string& message, uint64_t location, uint64_t id, uint32_t found, uint32_t expected)
        : database_corrupt(message), m_location(location), m_id(id), m_found(found), m_expected(expected) {}
    uint64_t location() const { return m_location; }
    uint64_t id() const { return m_id; }
    uint32_t found() const { return m_found; }
    uint32_t expected() const { return m_expected; }

private:
    uint64_t m_location;
    uint64_t m_id;
    uint32_t m_found;
    uint32_t m_expected;
};

template <class K>
class key_not_found : public std::exception {
public:
    explicit key_not_found(const K& key) : m_key(key) {}
    const char* what() const noexcept override { return "key not found"; }
    const K& which() const { return m_key; }

private:
    K m_key;
};

template <class K>
class duplicate_key : public std::exception {
public:
    explicit duplicate_key(const K& key) : m_key(key) {}
    const char* what() const noexcept override {
        if constexpr (sizeof(K) == 2) return "Property already exists";
        else return "Node already exists";
    }
    const K& which() const { return m_key; }

private:
    K m_key;
};

class not_implemented : public std::logic_error {
public:
    explicit not_implemented(const std::string& message) : std::logic_error(message) {}
};

}  // namespace pstcore
