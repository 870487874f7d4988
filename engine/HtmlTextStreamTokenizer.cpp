// The tokenizer of the streaming HTML-to-text conversion: it keeps its state
// between chunks and hands tags, comments and text to the model of the tree
// builder in HtmlTextStream.cpp.
#include "engine/HtmlTextStreamImpl.h"

// Takes one character after Normalize, with CR already LF. What was read so far stays in members,
// so a tag, a reference or "-->" may be cut by a chunk at any point. A state that finds a
// character not its own first sets the next state and then calls Tokenize(c) again; without that
// order the call would come back to the same state.
void HtmlTextStream::Impl::Tokenize(char c) {
    switch (m_state) {
        case State::Data:
            switch (m_mode) {
                case TextMode::PlainText:
                    // Here '<' and '&' are plain characters, so nothing leads out of this mode.
                    return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                case TextMode::RawText:
                    if (m_rawName == "script") return ScriptData(c);
                    if (c == '<') { m_state = State::RawLessThan; return; }
                    return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                case TextMode::RcData:
                    if (c == '<') { m_state = State::RawLessThan; return; }
                    if (c == '&') return BeginReference();
                    return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                case TextMode::Data:
                    if (c == '<') { m_state = State::TagOpen; return; }
                    // Reported before the test for '&', so a reference counts as text for the
                    // depth whatever it resolves to.
                    if (!IsHtmlSpace(c) && c != '\0') m_depth.Text(false);  // as the guard reads text between tags
                    if (c == '&') return BeginReference();
                    if (c == '\0') {  // dropped by the tree builder, but in SVG and MathML content
                        if (InTree() && m_open.InForeignContent()) TextChars(kReplacementCharacter);
                        return;
                    }
                    return TextChar(c);
            }
            return;
        case State::TagOpen:
            if (c == '!') {
                m_look.clear();
                m_state = State::MarkupDeclaration;
            } else if (c == '/') {
                m_state = State::EndTagOpen;
            } else if (IsAsciiAlpha(c)) {
                BeginTag(false, c);
            } else if (c == '?') {
                m_state = State::BogusComment;
            } else {
                // A '<' that begins no markup is text: in "a < b" it is written now and the space
                // is read again in Data. The depth model is told here because Data left at '<'
                // before reporting anything.
                m_depth.Text(false);
                TextChar('<');
                m_state = State::Data;
                Tokenize(c);
            }
            return;
        case State::EndTagOpen:
            // "</>" gives no token: the text node goes on, and "a</>b" comes out as "ab". With
            // another character that is no letter, as in "</3>", the rest up to '>' is a comment.
            if (IsAsciiAlpha(c)) BeginTag(true, c);
            else if (c == '>') m_state = State::Data;
            else m_state = State::BogusComment;
            return;
        case State::TagName:
            if (IsHtmlSpace(c) || c == '/') m_bareTag = false;
            if (IsHtmlSpace(c)) m_state = State::BeforeAttrName;
            else if (c == '/') m_state = State::SelfClosingStartTag;
            else if (c == '>') EmitTag();
            else if (c == '\0') AppendTagName(kReplacementCharacter);
            else AppendTagName(std::string_view(&c, 1));
            return;
        case State::BeforeAttrName:
            if (IsHtmlSpace(c)) return;
            if (c == '/') m_state = State::SelfClosingStartTag;
            else if (c == '>') EmitTag();
            else StartAttributeName(c);
            return;
        case State::AttrName:
            // The name is finished before its delimiter is acted on: '>' emits the tag, and
            // m_tagInfo must know by then of an attribute without a value, as in "<font color>".
            if (IsHtmlSpace(c) || c == '/' || c == '=' || c == '>') FinishAttributeName();
            if (IsHtmlSpace(c)) m_state = State::AfterAttrName;
            else if (c == '/') m_state = State::SelfClosingStartTag;
            else if (c == '=') m_state = State::BeforeAttrValue;
            else if (c == '>') EmitTag();
            else {
                // The hash takes in the whole name, while m_attrName stops at its limit; long
                // names that differ late still give different hashes.
                HashAttributeText(AsciiLower(c));
                if (m_attrName.size() < kMaxAttributeName) m_attrName.push_back(AsciiLower(c));
            }
            return;
        case State::AfterAttrName:
            if (IsHtmlSpace(c)) return;
            if (c == '/') m_state = State::SelfClosingStartTag;
            else if (c == '=') m_state = State::BeforeAttrValue;
            else if (c == '>') EmitTag();
            else StartAttributeName(c);
            return;
        case State::BeforeAttrValue:
            if (IsHtmlSpace(c)) return;
            m_attrValue.clear();
            m_valueHashed = false;
            if (c == '"') m_state = State::AttrValueDouble;
            else if (c == '\'') m_state = State::AttrValueSingle;
            else if (c == '>') EmitTag();
            else {
                // The first character of an unquoted value belongs to the value, so it is passed
                // on at once.
                m_state = State::AttrValueUnquoted;
                ValueChar(c);
            }
            return;
        case State::AttrValueDouble:
            if (c == '"') EndAttributeValue(State::AfterAttrValueQuoted);
            else ValueChar(c);
            return;
        case State::AttrValueSingle:
            if (c == '\'') EndAttributeValue(State::AfterAttrValueQuoted);
            else ValueChar(c);
            return;
        case State::AttrValueUnquoted:
            // A '/' does not end an unquoted value: "<a href=x/>" has the value "x/" and is not
            // self-closing.
            if (IsHtmlSpace(c)) EndAttributeValue(State::BeforeAttrName);
            else if (c == '>') {
                // The value is judged before the tag goes out, since EmitTag hands m_tagInfo to
                // the models.
                EndAttributeValue(State::Data);
                EmitTag();
            } else {
                ValueChar(c);
            }
            return;
        case State::AfterAttrValueQuoted:
            if (IsHtmlSpace(c)) m_state = State::BeforeAttrName;
            else if (c == '/') m_state = State::SelfClosingStartTag;
            else if (c == '>') EmitTag();
            else { m_state = State::BeforeAttrName; Tokenize(c); }
            return;
        case State::SelfClosingStartTag:
            // The slash counts just when '>' follows it directly. In "<br / id=x>" it is passed
            // over and the attributes go on.
            if (c == '>') {
                m_selfClosing = true;
                EmitTag();
            } else {
                m_state = State::BeforeAttrName;
                Tokenize(c);
            }
            return;
        case State::MarkupDeclaration: {
            // The characters after "<!" are gathered while they are still the beginning of "--",
            // "[CDATA[" or "doctype". The first that fits none of them makes a bogus comment:
            // "<!-x>" fails at 'x'. What was gathered is then of no use, as a comment writes none
            // of its content.
            m_look.push_back(c);
            if (std::string_view("--").substr(0, m_look.size()) == m_look) {
                if (m_look.size() == 2) m_state = State::CommentStart;
                return;
            }
            // In SVG and MathML content, a CDATA section: text up to "]]>".
            if (m_look.size() <= 7 && std::string_view("[CDATA[").substr(0, m_look.size()) == m_look &&
                InTree() && m_open.CurrentNodeForeign()) {
                // CDATA is matched in capitals and with the current node in SVG or MathML.
                // Elsewhere "<![CDATA[" already fails at '[' and is a bogus comment, which ends at
                // the first '>'.
                if (m_look.size() == 7) {
                    m_state = State::CData;
                    m_cdataBrackets = 0;
                }
                return;
            }
            if (m_look.size() <= 7 &&
                DrovaneStringUtilities::EqualsNoCase(std::string_view("doctype").substr(0, m_look.size()), m_look)) {
                if (m_look.size() == 7) {
                    m_state = State::Doctype;
                    // Before anything else it decides quirks mode.
                    m_doctype.clear();
                    // The part already read is put back in front, so that QuirksMode gets the
                    // declaration from "<!" to '>'. An empty m_doctype marks a DOCTYPE that
                    // decides nothing and whose text is skipped.
                    if (!m_sawContent) m_doctype = "<!" + m_look;
                }
                return;
            }
            // The character that failed the match may itself be the end, as in "<!>"; passed over,
            // it would let the comment run on to a later '>'.
            if (c == '>') EmitComment();
            else m_state = State::BogusComment;
            return;
        }
        case State::CommentStart:
            // The opening dashes may serve as closing ones too: "<!-->" and "<!--->" are complete
            // comments.
            if (c == '-') m_state = State::CommentStartDash;
            else if (c == '>') EmitComment();
            else m_state = State::Comment;
            return;
        case State::CommentStartDash:
            if (c == '-') m_state = State::CommentEnd;
            else if (c == '>') EmitComment();
            else m_state = State::Comment;
            return;
        case State::Comment:
            if (c == '-') m_state = State::CommentEndDash;
            return;
        case State::CommentEndDash:
            m_state = c == '-' ? State::CommentEnd : State::Comment;
            return;
        case State::CommentEnd:
            // Further dashes keep this state, so "--->" ends the comment as "-->" does; "--!>"
            // ends it as well.
            if (c == '>') EmitComment();
            else if (c == '!') m_state = State::CommentEndBang;
            else if (c != '-') m_state = State::Comment;
            return;
        case State::CommentEndBang:
            // A dash after "--!" is the first of a possible new "-->", so it goes to
            // CommentEndDash and not back to Comment.
            if (c == '>') EmitComment();
            else m_state = c == '-' ? State::CommentEndDash : State::Comment;
            return;
        case State::BogusComment:
            if (c == '>') EmitComment();
            return;
        case State::Doctype:
            if (c == '>') {
                m_state = State::Data;
                EndTableText();
                if (!m_doctype.empty()) {
                    m_doctype.push_back(c);
                    // The string may grow one character past kMaxDoctype before storing stops,
                    // which is how an overlong one is told here; it is then not parsed at all.
                    // Both models get the same answer, as they have to follow the same tree.
                    const bool quirks = m_doctype.size() > kMaxDoctype || QuirksMode(m_doctype);
                    m_open.SetQuirks(quirks);
                    m_depth.SetQuirks(quirks);
                    m_doctype.clear();
                }
            } else if (!m_doctype.empty() && m_doctype.size() <= kMaxDoctype) {
                m_doctype.push_back(c);
            }
            return;
        case State::CharacterReference:
            return ContinueReference(c);
        case State::CData:
            // Up to two brackets are held back, since "]]>" must leave no text. In "]]]>" the
            // third is written in place of the first, two stay held, and the section ends with "]"
            // as its text.
            if (c == ']' && m_cdataBrackets < 2) {
                ++m_cdataBrackets;
                return;
            }
            if (c == '>' && m_cdataBrackets == 2) {
                m_state = State::Data;
                return;
            }
            if (c == ']') return TextChar(']', true);  // "]]]": the first is text
            // The held brackets turned out to be content and go out before the character that
            // showed it: "a]b" stays in order.
            for (; m_cdataBrackets > 0; --m_cdataBrackets) TextChar(']', true);
            return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c, true);
        case State::RawLessThan:
            // Script text is asked first, as '!' or a letter after '<' may begin an escaped part
            // there. In other raw text just a '/' matters.
            if (m_mode == TextMode::RawText && m_rawName == "script" && ScriptLessThan(c)) return;
            if (c == '/') {
                m_rawHeld.clear();
                m_state = State::RawEndTag;
            } else {
                TextChar('<');
                m_state = State::Data;
                Tokenize(c);
            }
            return;
        case State::RawEndTag:
            // Letters are compared in lower case but held as written, so that a failed match can
            // be given back unchanged. In a title, "</Titel>" fails at 'e' with "Tit" held.
            if (m_rawHeld.size() < m_rawName.size()) {
                if (AsciiLower(c) == m_rawName[m_rawHeld.size()]) {
                    m_rawHeld.push_back(c);
                    return;
                }
            } else if (IsHtmlSpace(c) || c == '/' || c == '>') {
                // This end tag does not pass through BeginTag, so its name and flags are set here.
                // The delimiter is then read in TagName, which lets the tag hold spaces or
                // attributes like another. A longer name such as "</titles>" in a title does not
                // get here and stays text.
                m_tagName = m_rawName;
                m_endTag = true;
                m_tagTooLong = m_selfClosing = false;
                m_state = State::TagName;
                return Tokenize(c);
            }
            TextChar('<');
            TextChar('/');
            TextChars(m_rawHeld);
            // The failing character is read again because it may be a '<': "</ti</title>" gives
            // the text "</ti" and then the real end tag.
            m_state = State::Data;
            return Tokenize(c);
    }
}

// Script text: "<!--" begins an escaped part, where "<script" begins a doubly
// escaped one, in which "</script>" does not end the script but the doubly
// escaped part; "-->" ends the escaped part. All of it is text.
void HtmlTextStream::Impl::ScriptData(char c) {
    auto text = [this](char t) { return t == '\0' ? TextChars(kReplacementCharacter) : TextChar(t); };
    switch (m_escape) {
        case Escape::None:
            if (c == '<') {
                // The '<' is not written yet: it may begin "</script>". RawLessThan,
                // ScriptLessThan or RawEndTag writes it if it proves to be text.
                m_state = State::RawLessThan;
                return;
            }
            return text(c);
        case Escape::Start:
        case Escape::StartDash:
            // Both dashes must follow "<!" directly; "<!-x" falls back to ordinary script text and
            // 'x' is read again there.
            if (c != '-') {
                m_escape = Escape::None;
                return ScriptData(c);
            }
            // The second dash leads to DashDash and not to Escaped, because the dashes of "<!--"
            // count for the end too: "<!-->" opens and ends the escaped part.
            m_escape = m_escape == Escape::Start ? Escape::StartDash : Escape::DashDash;
            return text(c);
        case Escape::Escaped:
        case Escape::Dash:
        case Escape::DashDash:
            if (c == '<') {
                // The dashes before '<' no longer count, and ScriptLessThan tests for Escaped
                // itself, not for its dash variants.
                m_escape = Escape::Escaped;
                m_state = State::RawLessThan;
                return;
            }
            // More than two dashes stay in DashDash, so "--->" ends the part as well.
            if (c == '-') m_escape = m_escape == Escape::Escaped ? Escape::Dash : Escape::DashDash;
            else if (c == '>' && m_escape == Escape::DashDash) m_escape = Escape::None;
            else m_escape = Escape::Escaped;
            return text(c);
        case Escape::DoubleStart:
        case Escape::DoubleEnd:
            if (IsAsciiAlpha(c)) {
                if (m_escapeName.size() < 6) m_escapeName.push_back(AsciiLower(c));
                else m_escapeName = "x";  // longer than "script"
                return text(c);
            }
            if (IsHtmlSpace(c) || c == '/' || c == '>') {
                // The same test serves both directions. "<script>" in an escaped part leads to
                // Double and "<b>" back to Escaped; "</script>" in a doubly escaped part leads to
                // Escaped, not None, since the "<!--" around it is still open.
                const bool script = m_escapeName == "script";
                if (m_escape == Escape::DoubleStart) m_escape = script ? Escape::Double : Escape::Escaped;
                else m_escape = script ? Escape::Escaped : Escape::Double;
                return text(c);
            }
            // A character that can't end a name breaks off the match. It is read again because it
            // may be a '-' or '<' that counts in the state returned to.
            m_escape = m_escape == Escape::DoubleStart ? Escape::Escaped : Escape::Double;
            return ScriptData(c);
        case Escape::Double:
        case Escape::DoubleDash:
        case Escape::DoubleDashDash:
            if (c == '<') {
                // Unlike in the escaped part, '<' is text at once and m_state stays Data.
                // RawEndTag is therefore not reached, and "</script>" can't end the script here.
                m_escape = Escape::DoubleLessThan;
            } else if (c == '-') {
                m_escape = m_escape == Escape::Double ? Escape::DoubleDash : Escape::DoubleDashDash;
            } else if (c == '>' && m_escape == Escape::DoubleDashDash) {
                // "-->" leaves both levels in one step, even with the inner "<script>" still open.
                m_escape = Escape::None;
            } else {
                m_escape = Escape::Double;
            }
            return text(c);
        case Escape::DoubleLessThan:
            if (c == '/') {
                m_escapeName.clear();
                m_escape = Escape::DoubleEnd;
                return text(c);
            }
            m_escape = Escape::Double;
            return ScriptData(c);
    }
}

// After '<' in script text, the characters that begin an escaped part or a
// doubly escaped one (true when `c` was taken).
bool HtmlTextStream::Impl::ScriptLessThan(char c) {
    // The '<' was held back by ScriptData and is written here. m_state must return to Data, or the
    // next character would be taken as one after '<'.
    if (m_escape == Escape::None && c == '!') {
        TextChar('<');
        TextChar('!');
        m_escape = Escape::Start;
        m_state = State::Data;
        return true;
    }
    // m_escapeName is cleared before the letter goes through ScriptData, which writes it and
    // stores it as the first of the name.
    if (m_escape == Escape::Escaped && IsAsciiAlpha(c)) {
        TextChar('<');
        m_state = State::Data;
        m_escapeName.clear();
        m_escape = Escape::DoubleStart;
        ScriptData(c);
        return true;
    }
    // The caller goes on with '/' or plain text. As this includes "</" in an escaped part,
    // "</script>" does end the script there.
    return false;
}

// What a state left open when the input ends becomes.
void HtmlTextStream::Impl::EndOfInput() {
    // Characters held back while they might have been markup are text now: "a<" at the end gives
    // "a<". Finish calls this before it ends the last text node, so they still join it.
    switch (m_state) {
        case State::TagOpen: TextChar('<'); break;
        case State::EndTagOpen: TextChars("</"); break;  // (text at the very end changes no drop)
        case State::RawLessThan: TextChar('<'); break;
        case State::RawEndTag:
            TextChars("</");
            TextChars(m_rawHeld);
            break;
        // The end stands for the character that would have ended the reference, with nothing to
        // read again.
        case State::CharacterReference: ResolveReference(); break;
        case State::CData:
            for (; m_cdataBrackets > 0; --m_cdataBrackets) TextChar(']', true);
            break;
        case State::MarkupDeclaration: case State::CommentStart: case State::CommentStartDash:
        case State::Comment: case State::CommentEndDash: case State::CommentEnd: case State::CommentEndBang:
        case State::BogusComment:
            EmitComment();
            break;
        default: break;  // a tag cut off by the end is dropped
    }
    m_state = State::Data;
}

// Clears what the last tag left: flags such as presentational are set while attributes are read
// and not cleared there, so they would pass to this tag. The first letter comes from the caller,
// hence a name begins with a letter.
void HtmlTextStream::Impl::BeginTag(bool endTag, char first) {
    m_endTag = endTag;
    m_bareTag = true;
    m_selfClosing = m_tagTooLong = false;
    m_tagInfo = StartTagInfo{};
    m_attributesHash = 0xcbf29ce484222325ull;  // FNV-1a
    m_encodingSeen = m_encodingValue = false;
    m_typeSeen = m_typeValue = false;
    m_tagName.assign(1, AsciiLower(first));
    m_state = State::TagName;
}

// ---- What of the attributes decides how the tree builder takes a tag:
// a font's color, face or size, an annotation-xml's encoding.

void HtmlTextStream::Impl::StartAttributeName(char c) {
    m_state = State::AttrName;
    // An attribute without a value leaves its flag set. If it stayed so, in "<input type
    // id=hidden>" the value of id would be read as that of type.
    m_encodingValue = m_typeValue = false;
    m_attrName.assign(1, AsciiLower(c));
    // The mark keeps attributes apart: "a b" and "ab" hash differently. HashValueText puts another
    // mark before a value that isn't empty. HashAttributeText leaves out such control bytes, so
    // text can't imitate a mark.
    HashAttributeByte(0x01);
    HashAttributeText(AsciiLower(c));
}

void HtmlTextStream::Impl::FinishAttributeName() {
    if (IsPresentationalAttribute(m_attrName)) m_tagInfo.presentational = true;
    // Of attributes with the same name the first counts; the Seen flag keeps a repeated one from
    // replacing its value.
    if (!m_encodingSeen && m_attrName == "encoding") m_encodingSeen = m_encodingValue = true;
    if (!m_typeSeen && m_attrName == "type") m_typeSeen = m_typeValue = true;
}

void HtmlTextStream::Impl::ValueChar(char c) {
    HashValueText(std::string_view(&c, 1));
    // Other values are hashed but not stored, so a long address or style takes no memory.
    if ((m_encodingValue || m_typeValue) && m_attrValue.size() < kMaxAttributeValue) m_attrValue.push_back(c);
}

void HtmlTextStream::Impl::EndAttributeValue(State next) {
    // Judged at the end of the value, as its characters may have come in several chunks. Clearing
    // the flags keeps later values out of m_attrValue.
    if (m_encodingValue) m_tagInfo.htmlEncoding = IsHtmlEncoding(m_attrValue);
    if (m_typeValue) m_tagInfo.hiddenType = IsHiddenType(m_attrValue);
    m_encodingValue = m_typeValue = false;
    m_state = next;
}

void HtmlTextStream::Impl::AppendTagName(std::string_view text) {
    for (char c : text) {
        // The name stops growing but the tag is read on to its '>'; EmitTag then replaces the cut
        // name, so it can't pass for a real one.
        if (m_tagName.size() >= kMaxTagName) {
            m_tagTooLong = true;
            return;
        }
        m_tagName.push_back(AsciiLower(c));
    }
}

void HtmlTextStream::Impl::EmitTag() {
    // Hands the finished tag to the models. An end tag is offered to the dropped elements, then to
    // m_depth, and last to EndTag; a start tag must be kept by m_depth before StartTag gets it as
    // it stands. Table text is ended before either changes the stack, since EndTableText looks at
    // the open elements.
    m_state = State::Data;
    m_sawContent = true;
    EndTableText();
    // Names past the limit share this one, which no name read from input equals, as those begin
    // with a letter.
    if (m_tagTooLong) m_tagName.assign("\x01");  // an unknown element
    if (m_endTag) {
        // The nesting guard skips raw text with its end tag.
        const bool endsRawText = m_mode == TextMode::RawText || m_mode == TextMode::RcData;
        // An end tag with more than its name matches no SVG or MathML
        // element: their names hold nothing after it.
        m_work += m_tagName.size();
        const ForeignName foreignName = ForeignName::Of(m_tagName, m_tagName.size() + (m_bareTag ? 0 : 1));
        // An element dropped stands above all the models hold: an end tag of
        // its name ends it first, whatever of the name they hold.
        const DroppedEnd dropped = m_mode == TextMode::Data ? EndOfDropped(m_tagName, foreignName) : DroppedEnd::None;
        // An end tag taken by a dropped element is kept from m_depth too, so that it does not
        // close a second element there.
        const bool endsDropped = dropped != DroppedEnd::None;
        const NestingDepth::End end = m_mode == TextMode::Data && !endsDropped ? m_depth.EndTag(m_tagName, foreignName)
                                                                             : NestingDepth::End::Model;
        // endsRawText was read from the mode above and has to be, as the mode is reset here.
        if (m_mode != TextMode::PlainText) m_mode = TextMode::Data;
        // Raw text in the head does not take this way: its end tag goes through EndTag.
        if (endsRawText && InTree() && !m_inHeadRawText) {
            // The element the raw text belongs to is the current node,
            // whatever else is open.
            m_ignoreLineFeed = false;
            m_afterBody = AfterBody::No;
            // The test keeps Size() - 1 from wrapping round on an empty stack.
            if (m_open.Size() > 0) m_open.PopTo(m_open.Size() - 1);
            return;
        }
        if (endsDropped) {
            m_ignoreLineFeed = false;
            m_afterBody = AfterBody::No;
            // An ignored end tag ends nothing and puts no separator between the texts around it.
            if (dropped == DroppedEnd::Ignored) return;
            return EndDropped(TagFlags(m_tagName));
        }
        EndTag(m_tagName, foreignName, end);
    } else {
        // Start tags that take the depth past kMaxTreeDepth (where
        // HtmlToText streams a body) are dropped; their content stays, and a
        // block's line break (a line break element in its place, or an empty
        // element of its kind in SVG and MathML content).
        m_tagInfo.selfClosing = m_selfClosing;
        // Taken from the state before this tag: m_depth.StartTag and m_dropped.Add may change what
        // CoverFor looks at.
        m_cover = CoverFor(m_tagName);
        m_depth.SetCover(m_cover);
        if (const NestingDepth::Start start = m_depth.StartTag(m_tagName, m_tagInfo); start != NestingDepth::Start::Keep) {
            // The model's size is stored with the name; by it Covered tells later whether dropped
            // elements still stand above what is open. A tag refused without being a Drop is not
            // counted, so no end tag is expected for it.
            if (start == NestingDepth::Start::Drop) m_dropped.Add(m_tagName, m_open.Size());
            // A dropped element still parts the texts on either side.
            if (!(TagFlags(m_tagName) & kBlock)) return Separate();
            if (m_depth.InForeignContent()) {
                StartTagInfo leaf;
                leaf.selfClosing = true;
                return StartTag(m_tagName, leaf);
            }
            return StartTag("br", StartTagInfo{});
        }
        StartTag(m_tagName, m_tagInfo);
    }
}

void HtmlTextStream::Impl::EmitComment() {
    m_state = State::Data;
    // A line feed is skipped just directly after the start tag that asked for it; a comment
    // between them makes it ordinary text.
    m_ignoreLineFeed = false;
    if (!m_inBody) return;
    FlushText();
    // After the body a comment goes after it, or outside the html element:
    // it is walked after all the text, if at all, and adds nothing.
    if (m_afterBody != AfterBody::No) return;
    // The comment is a node of its own and parts the texts: for "a<!-- -->b" FlushText completes
    // "a", BeginNode writes a space, and 'b' begins a new node without a second one, giving "a b".
    BeginNode();
    CompleteNode(false);
}

// ---- Character references.

void HtmlTextStream::Impl::BeginReference() {
    // The '&' itself is not stored; ResolveReference writes it if no reference is found.
    m_reference.clear();
    m_referenceValue = 0;
    m_referenceDigits = 0;
    m_state = State::CharacterReference;
}

void HtmlTextStream::Impl::ContinueReference(char c) {
    if (m_reference.empty() && c == '#') {
        m_reference.push_back(c);
        return;
    }
    if (!m_reference.empty() && m_reference[0] == '#') {
        // For a numeric reference m_reference holds "#" or "#x" and no digits, so its length tells
        // the base. The digits go straight into m_referenceValue, and however many there are, they
        // take no memory.
        const bool hex = m_reference.size() > 1;
        if (m_reference.size() == 1 && m_referenceDigits == 0 && (c == 'x' || c == 'X')) {
            m_reference.push_back(c);
            return;
        }
        if (AddReferenceDigit(c, hex, m_referenceValue)) {
            ++m_referenceDigits;
            return;
        }
        // A ';' belongs to the reference if digits came before it: "&#65;" gives "A", while in
        // "&#;" it is read again and stays text. ResolveReference comes first because it sets the
        // state back to Data.
        const bool consumed = c == ';' && m_referenceDigits > 0;
        ResolveReference();
        if (!consumed) Tokenize(c);
        return;
    }
    if (IsAsciiAlnum(c) || c == ';') {
        m_reference.push_back(c);
        m_work += m_reference.size();  // (the names are short: a bounded cost per character)
        // Letters are taken while some name begins with them. "&notit;" stops at the second 't',
        // since "noti" may still become "notin;" but "notit" fits no name. "noti" is resolved as
        // the sign for "not" and an "i", and "t;" follows as text.
        if (IsReferencePrefix(m_reference)) {
            if (c == ';') ResolveReference();
            return;
        }
        m_reference.pop_back();
    }
    // Also reached with nothing gathered, as in "& " or "&<b>": the '&' is written and the
    // character is read again, so a tag may still begin.
    ResolveReference();
    Tokenize(c);
}

void HtmlTextStream::Impl::ResolveReference() {
    // The result goes to TextChar and not through Tokenize, so a '<' from "&lt;" is text and can't
    // open a tag.
    m_state = State::Data;
    if (!m_reference.empty() && m_reference[0] == '#') {
        // "&#" or "&#x" without digits is written as it stood.
        if (m_referenceDigits == 0) {
            TextChar('&');
            TextChars(m_reference);
            return;
        }
        std::string utf8;
        AppendUtf8(NumericReferenceValue(m_referenceValue), utf8);
        return TextChars(utf8);
    }
    // The longest name wins: one character is cut from the end at a time, and what was cut follows
    // the value as text. It holds letters, digits or ';', so it needs no second reading.
    for (size_t length = m_reference.size(); length > 0; --length) {
        m_work += length;
        if (const char* value = FindReference(std::string_view(m_reference).substr(0, length))) {
            TextChars(value);
            TextChars(std::string_view(m_reference).substr(length));
            return;
        }
    }
    // No beginning of it is a name: "&b" comes out unchanged.
    TextChar('&');
    TextChars(m_reference);
}

