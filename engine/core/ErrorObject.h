#pragma once
#include <cstdint>

namespace orv {

// Base of engine objects that remember why they failed. 0 means no error.
class CErrorObject {
public:
    virtual ~CErrorObject() = default;
    virtual int32_t GetError() const { return m_error; }
    virtual void SetError(int32_t code) { m_error = code; }

private:
    int32_t m_error = 0;
};

}  // namespace orv
