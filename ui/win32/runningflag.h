#pragma once

namespace win32 {

/// Sets a flag while it lives: a procedure, a tick or a dialog under way,
/// which a message that arrives meanwhile must not start again.
class RunningFlag
{
public:
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    bool &m_flag;
};

} // namespace win32
