/*
 * Splits a string into tokens at any character of a delimiter set. Next does the scanning on a
 * position passed in by the caller: GetNextToken hands it m_pos and so advances, while
 * HasMoreTokens and CountTokens hand it a copy and leave the tokenizer as it was. The mode decides
 * what happens to empty fields and delimiters.
 */
#include <zu/base/tokenzr.h>

#include <zu/base/log.h>

#include <cstring>

zuStringTokenizer::zuStringTokenizer(const zuString& str, const zuString& delims, zuStringTokenizerMode mode)
{
    SetString(str, delims, mode);
}

void zuStringTokenizer::SetString(const zuString& str, const zuString& delims, zuStringTokenizerMode mode)
{
    zuASSERT_MSG(mode >= zuTOKEN_DEFAULT && mode <= zuTOKEN_STRTOK, "zuStringTokenizer: invalid mode");
    if (mode == zuTOKEN_DEFAULT)
    {
        static const char whiteSpace[] = " \t\r\n\v\f";
        bool allWhite = true;
        // strchr would also match its own terminator, hence the separate NUL test. Delimiters "
        // \t" select zuTOKEN_STRTOK and "," selects zuTOKEN_RET_EMPTY.
        for (size_t i = 0; i < delims.Len(); ++i)
            allWhite = allWhite && delims[i] != '\0' && std::strchr(whiteSpace, delims[i]);
        mode = allWhite ? zuTOKEN_STRTOK : zuTOKEN_RET_EMPTY;
    }
    else if (mode < zuTOKEN_DEFAULT || mode > zuTOKEN_STRTOK)
        mode = zuTOKEN_INVALID;
    m_delims = delims;
    // Must be set before Reinit, which reads it to choose the start position.
    m_mode = mode;
    Reinit(str);
}

void zuStringTokenizer::Reinit(const zuString& str)
{
    m_string = str;
    // npos means finished, so an empty string yields no token in any mode.
    m_pos = (m_string.IsEmpty() || m_mode == zuTOKEN_INVALID) ? zuString::npos : 0;
    m_lastDelim = '\0';
}

// For "a,,b," split at commas, zuTOKEN_STRTOK gives a and b; zuTOKEN_RET_EMPTY gives a, an empty
// token and b; zuTOKEN_RET_EMPTY_ALL adds a final empty one; zuTOKEN_RET_DELIMS gives "a,", ","
// and "b,".
bool zuStringTokenizer::Next(size_t* pos, zuString* token, char* delim) const
{
    const std::string& s = m_string.str();
    for (;;)
    {
        if (*pos == zuString::npos || *pos > s.size())
        {
            *pos = zuString::npos;
            return false;
        }
        const size_t d = s.find_first_of(m_delims.str(), *pos);
        if (d == std::string::npos)
        {
            // The last field: an empty one (after a closing delimiter)
            // counts only in zuTOKEN_RET_EMPTY_ALL.
            *token = zuString(s.substr(*pos));
            *delim = '\0';
            *pos = zuString::npos;
            return !token->IsEmpty() || m_mode == zuTOKEN_RET_EMPTY_ALL;
        }
        *token = zuString(s.substr(*pos, d - *pos));
        *delim = s[d];
        *pos = d + 1;
        if (token->IsEmpty() && m_mode == zuTOKEN_STRTOK)
            continue;
        if (m_mode == zuTOKEN_RET_DELIMS)
            *token += *delim;
        return true;
    }
}

bool zuStringTokenizer::HasMoreTokens() const
{
    size_t pos = m_pos;
    zuString token;
    char delim;
    return Next(&pos, &token, &delim);
}

// An empty result may be a real empty token or the end, so ask HasMoreTokens first. The last
// delimiter is '\0' after a field that ran to the end of the string.
zuString zuStringTokenizer::GetNextToken()
{
    zuString token;
    char delim = '\0';
    if (!Next(&m_pos, &token, &delim))
        return zuString();
    m_lastDelim = delim;
    return token;
}

// Counts what is left from the current position, not the tokens already taken.
size_t zuStringTokenizer::CountTokens() const
{
    size_t pos = m_pos;
    zuString token;
    char delim;
    size_t count = 0;
    while (Next(&pos, &token, &delim))
        ++count;
    return count;
}

size_t zuStringTokenizer::GetPosition() const
{
    return m_pos == zuString::npos ? m_string.Len() : m_pos;
}

zuString zuStringTokenizer::GetString() const
{
    return m_string.Mid(GetPosition());
}

zuArrayString zuStringTokenize(const zuString& str, const zuString& delims, zuStringTokenizerMode mode)
{
    zuArrayString tokens;
    zuStringTokenizer tk(str, delims, mode);
    while (tk.HasMoreTokens())
        tokens.Add(tk.GetNextToken());
    return tokens;
}
