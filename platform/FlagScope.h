#pragma once
// Sets a flag for a scope and puts the value it had back on every way out
// (return or exception). A null flag is left alone.

class FlagScope {
public:
    FlagScope(bool &flag, bool value) : FlagScope(&flag, value) {}
    FlagScope(bool *flag, bool value) : m_flag(flag)
    {
        if (m_flag) {
            m_saved = *m_flag;
            *m_flag = value;
        }
    }
    ~FlagScope()
    {
        if (m_flag)
            *m_flag = m_saved;
    }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool *m_flag;
    bool m_saved = false;
};
