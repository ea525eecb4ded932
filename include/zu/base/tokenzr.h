#ifndef ZU_BASE_TOKENZR_H
#define ZU_BASE_TOKENZR_H

#include <zu/base/arrstr.h>
#include <zu/base/defs.h>
#include <zu/base/string.h>

// How a zuStringTokenizer treats empty tokens. The text is split at every
// delimiter into fields; "a,,b," has the fields "a", "", "b" and "".
enum zuStringTokenizerMode
{
    zuTOKEN_INVALID = -1,   // not a mode: the tokenizer gives no tokens
    zuTOKEN_DEFAULT,        // zuTOKEN_STRTOK when every delimiter is white space, else zuTOKEN_RET_EMPTY
    zuTOKEN_RET_EMPTY,      // every field but an empty last one
    zuTOKEN_RET_EMPTY_ALL,  // every field, an empty last one included
    zuTOKEN_RET_DELIMS,     // as zuTOKEN_RET_EMPTY, each token with its closing delimiter appended
    zuTOKEN_STRTOK          // non-empty fields only, so runs of delimiters count as one
};

// Splits a string into tokens separated by any of a set of delimiter
// characters. An empty string has no tokens in any mode.
class ZU_BASE_API zuStringTokenizer
{
public:
    zuStringTokenizer() = default;
    zuStringTokenizer(const zuString& str, const zuString& delims = " \t\r\n",
                      zuStringTokenizerMode mode = zuTOKEN_DEFAULT);

    // Starts over on a new string.
    void SetString(const zuString& str, const zuString& delims = " \t\r\n",
                   zuStringTokenizerMode mode = zuTOKEN_DEFAULT);
    // Starts over on the same string.
    void Reinit(const zuString& str);

    bool HasMoreTokens() const;
    // The next token; the empty string once there are no more.
    zuString GetNextToken();
    // The number of tokens still to come.
    size_t CountTokens() const;
    // Offset just past the last token and its delimiter (the string's
    // length once every token was taken).
    size_t GetPosition() const;
    // The part of the string not yet tokenized.
    zuString GetString() const;
    // The delimiter that ended the last token, '\0' when it ended the string.
    char GetLastDelimiter() const { return m_lastDelim; }
    zuStringTokenizerMode GetMode() const { return m_mode; }

private:
    // The token starting at *pos, advancing *pos (npos when done); false
    // when there are no more tokens.
    bool Next(size_t* pos, zuString* token, char* delim) const;

    zuString m_string;
    zuString m_delims;
    zuStringTokenizerMode m_mode = zuTOKEN_INVALID;
    size_t m_pos = zuString::npos;
    char m_lastDelim = '\0';
};

// All tokens of str at once.
ZU_BASE_API zuArrayString zuStringTokenize(const zuString& str, const zuString& delims = " \t\r\n",
                                           zuStringTokenizerMode mode = zuTOKEN_DEFAULT);

#endif
