/*
 * Collects the fields of a form while its tags go by and turns them into requests at the form's
 * end. CollectFormTag is the entry for each tag: the form start hands its action over as a link
 * and opens FormFields, the inputs and lists append to it, and the form end submits. Choices are
 * kept in one field text separated by tabs, which ExpandFormAlternatives later spreads over one
 * record each. A null FormFields means that the current form is not to be submitted. Besides this,
 * the state of ASP.NET pages is kept, and RewriteAspNetAnchor uses it to turn script anchors into
 * plain links.
 */
#include "engine/forms/form_collector.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/links/attr_value_scanner.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/links/html_scanner.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/queue_manager.h"

namespace vt::engine {

namespace {

// Positions in the state's TagTable, compared with TagIndex to tell which tag is being handled.
constexpr int32_t kTagOption = 19;
constexpr int32_t kTagFormStart = 21;
constexpr int32_t kTagInput = 22;
constexpr int32_t kTagSelect = 40;

// Stored in a field's Object. A plain pair goes into each request, a submit pair gets a request of
// its own, and a choices text holds several values, each closed by a tab.
constexpr int32_t kFieldPlain = 0;
constexpr int32_t kFieldSubmit = 1;
constexpr int32_t kFieldChoices = 3;

// The page script that joins a postback target's "$" parts with ":".
constexpr std::string_view kEventTargetSplitLine =
    "theform.__EVENTTARGET.value = eventTarget.split(\"$\").join(\":\");";
constexpr std::string_view kContentFieldPrefix = "ctl00_contentplaceholder";
// Looked for in LowText as it stands, so it finds just the inputs that give type and name in this
// order and with double quotes.
constexpr std::string_view kLaterContentField = "<input type=\"hidden\" name=\"ctl00_contentplaceholder";

// Input kinds a form may hold and still be submitted; with login filling
// the text kinds of a login form join them.
constexpr std::array<std::string_view, 6> kSubmittableInputs = {"hidden", "submit", "image",
                                                                "button", "radio",  "checkbox"};
constexpr std::array<std::string_view, 5> kLoginInputs = {"password", "text", "id", "passwd", "username"};

// These lists are compared with the whole pair, not with its start. "user=" therefore matches a
// field that is still empty, while "user=bob" does not match.
constexpr std::array<std::string_view, 4> kUserFields = {"username=", "codigousuario=", "user=", "email="};
constexpr std::array<std::string_view, 5> kShortUserFields = {"un=", "login=", "id=", "name=", "author_id="};
constexpr std::array<std::string_view, 7> kPasswordFields = {
    "password=", "txtpassword=", "pw=", "author_password=", "senhausuario=", "passwd=", "pass="};

bool IsQuoteByte(char c) {
  return c == '"' || c == '\'' || c == '`';
}

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

// Method 4, which fills logins, needs forms and so turns them on even where EnableForms is off.
// Without settings forms are off.
bool FormsOn(const TRunSettings* settings) {
  return settings != nullptr && (settings->EnableForms || settings->pswMethod == 4);
}

// While a select list is open its "<option" tags are form fields.
void SetOptionFields(TDocParseState& s, bool on) {
  s.TagTable[kTagOption].Kind = on ? kKindFormField : kKindOption;
}

// Gives the value in its original case, for sending; LowValue gives it in lower case, for
// comparing. Both turn a missing attribute into an empty string, so a caller that must tell the
// two apart tests Start.
std::string OrigValue(const TDocParseState& s, const TTagValue& v) {
  return v.Start == kNoPos ? std::string() : std::string(s.OrigRange(v.Start, v.End));
}
std::string LowValue(const TDocParseState& s, const TTagValue& v) {
  return v.Start == kNoPos ? std::string() : std::string(s.LowRange(v.Start, v.End));
}

// An option's or radio button's value in a field's alternatives.
std::string ChoiceText(std::string value) {
  // The entity goes first, or its "&" would leave "%26amp;" behind. No bare "&" may remain,
  // because fields are later cut at that byte: "a&amp;b c" becomes "a%26b+c".
  value = ReplaceAllNoCase(value, "&amp;", "%26");
  value = ReplaceAllNoCase(value, "&", "%26");
  return ReplaceAllNoCase(value, " ", "+");
}

// --- form start ---

// Hands the action value at `v` over as a link of the tag entry `index`;
// the tag loop later finds it behind ScanPos and leaves it.
void HandAction(TDocParseState& s, const TTagValue& v, int32_t index) {
  size_t value = v.NameAt;
  size_t end = ValueBounds(s, value, false);
  // Leaves when no end was found, when the value is empty, or when it begins in text already
  // written.
  if (end == kNoPos || value < s.ScanPos || value == end) return;
  // An unquoted value ending in a quote before ">" or "/>" loses the quote.
  if (!IsQuoteByte(s.LowAt(value - 1)) && s.LowAt(end) == '>') {
    // With action=go.asp"/> the end stands on ">", so the slash and the quote before it are both
    // dropped; with action=go.asp"> just the quote is.
    if (s.LowAt(end - 1) == '/' && end - 1 > value && IsQuoteByte(s.LowAt(end - 2)))
      end -= 2;
    else if (IsQuoteByte(s.LowAt(end - 1)))
      end -= 1;
  }
  const std::string_view text = s.LowRange(value, end);
  if (text.starts_with("javascript:") || text.starts_with("__dopostback('")) return;  // the postback rules'
  // The link is to count as one of entry `index` but at the place of the current tag, so that
  // entry borrows the position for the call. Both the index and the position are put back below,
  // as the tag loop still works with them.
  const int32_t own = s.TagIndex;
  const size_t ownPos = s.TagTable[static_cast<size_t>(index)].Pos;
  s.TagIndex = index;
  s.TagTable[static_cast<size_t>(index)].Pos = s.TagTable[static_cast<size_t>(own)].Pos;
  // Writes the text before the value, so that ScanPos stands on the value when it is scanned.
  CopyUpTo(s, value);
  ScanAttrValue(s, s.ScanPos, end, false, false, false, false);
  // If the scan left part of the value unwritten, it is copied here. ScanPos then lies behind the
  // value in either case.
  if (s.ScanPos < end) CopyUpTo(s, end);
  s.TagTable[static_cast<size_t>(index)].Pos = ownPos;
  s.TagIndex = own;
}

// Notes the page's postback state first, for any form, and then decides whether this form's fields
// are to be collected.
void FormStart(TDocParseState& s) {
  const size_t pos = s.CurrentEntry().Pos;
  const size_t tagEnd = TagEndAt(s, pos);
  const std::string_view tag = s.LowRange(pos, tagEnd);
  const TTagValue action = FindTagValue(s, pos, tagEnd, "action");
  const TTagValue id = FindTagValue(s, pos, tagEnd, "id");
  const bool aspNetForm = Contains(tag, "id=aspnetform") || Contains(tag, "id=\"aspnetform\"");
  // The first form with an id gives the postback action, but a form with the id aspnetform
  // replaces whatever was noted before.
  if ((id.Start != kNoPos || aspNetForm) && (s.AspNetAction.empty() || aspNetForm)) {
    const bool known = !s.AspNetAction.empty();
    s.AspNetAction = OrigValue(s, action);
    // The text does not change its script lines: one search per document.
    if (!known) s.EventTargetSplit = s.OrigText.find(kEventTargetSplitLine) != std::string::npos;
  }
  // Decided anew with each form only until the first postback field is stored; after that the
  // choice stays for the document.
  if (s.PostbackFields.empty()) s.CtlForm = tag.starts_with("<form name=\"_ctl");

  std::string method = LowValue(s, FindTagValue(s, pos, tagEnd, "method"));
  if (action.Start == kNoPos) return;
  // Such a form is an ordinary hyperlink: its action is handed over under the anchor entry and no
  // fields are collected.
  if (method == "link") return HandAction(s, action, kTagAnchor);

  // Cleared before the action is handed over, so a record present afterwards belongs to this form.
  // Without one there is nothing to submit, and FormFields stays null.
  s.FormFields.reset();
  s.FormRec.reset();
  HandAction(s, action, kTagFormStart);
  if (s.FormRec == nullptr || !FormsOn(s.Settings())) return;
  // Without a method attribute the end of the action can tell it, as in "/cgi/post". The request
  // then goes to the page's own address instead of the action's.
  if (method.empty()) {
    const std::string_view target = s.LowRange(action.Start, action.End);
    if (target.ends_with("/post"))
      method = "post";
    else if (target.ends_with("/get"))
      method = "get";
    if (!method.empty()) s.FormRec->URL = s.Rec->URL;
  }
  s.FormFields = std::make_unique<TFormFields>();
  // Anything but "post" counts as GET, a missing method too.
  s.FormFields->IsGet = method != "post";
}

// --- fields ---

void AddChoice(TFormFields& fields, const std::string& name, const std::string& pair, const std::string& value) {
  // A choice joins the open group of its own name; any other field starts
  // a new group, so that two groups side by side stay two fields.
  if (!fields.Items.empty()) {
    TFormFields::TField& last = fields.Items.back();
    // The "=" belongs to the comparison, or the name "a" would join a group called "ab". Two radio
    // buttons c with the values 1 and 2 give "c=1", tab, "2", tab.
    if (last.Object == kFieldChoices && last.Text.starts_with(name + "=")) {
      last.Text += value + "\t";
      return;
    }
  }
  fields.Items.push_back({pair + "\t", kFieldChoices});
}

// Starts with the pair at hand and adds the later fields of the same prefix up to the end of the
// document, not just of the form. `from` lies behind the first tag, so that field is not taken
// twice.
void CollectContentFields(TDocParseState& s, const std::string& pair, size_t from) {
  s.ContentFields = pair;
  for (size_t at = s.LowText.find(kLaterContentField, from); at != std::string::npos;
       at = s.LowText.find(kLaterContentField, at + kLaterContentField.size())) {
    const size_t end = TagEndAt(s, at);
    s.ContentFields +=
        "&" + OrigValue(s, FindTagValue(s, at, end, "name")) + "=" + OrigValue(s, FindTagValue(s, at, end, "value"));
  }
}

// Feeds an input into several stores. The postback and content fields and the e-mail list are
// served even when no form is being collected; only the last part needs FormFields.
void InputField(TDocParseState& s) {
  const size_t pos = s.CurrentEntry().Pos;
  const size_t tagEnd = TagEndAt(s, pos);
  const std::string_view tag = s.LowRange(pos, tagEnd);
  TDClass* project = s.Rec->Project;
  const TTagValue name = FindTagValue(s, pos, tagEnd, "name");
  const TTagValue type = FindTagValue(s, pos, tagEnd, "type");
  // An input without a type is judged by its name, so one called "username" can pass as a login
  // field.
  const std::string kind = LowValue(s, type.Start != kNoPos ? type : name);
  const bool login = project != nullptr && s.Settings()->pswMethod == 4;
  if (!OneOf(kind, kSubmittableInputs) && !(login && OneOf(kind, kLoginInputs))) {
    // A field the crawler cannot fill: the form is not submitted.
    s.FormFields.reset();
    return;
  }
  // An input without a name sends nothing, but unlike an unknown kind it does not stop the form.
  if (name.Start == kNoPos) return;
  const std::string fieldName = OrigValue(s, name);
  const std::string value = OrigValue(s, FindTagValue(s, pos, tagEnd, "value"));
  std::string pair = fieldName + "=" + value;

  // Only the first view state of the document is kept, and only once a postback action is known. A
  // value "ab+c=" is stored as "ab%2Bc%3D".
  if (pair.starts_with("__VIEWSTATE=") && s.ViewState.empty() && !s.AspNetAction.empty())
    s.ViewState = "__VIEWSTATE=" + ReplaceAllNoCase(ReplaceAllNoCase(value, "+", "%2B"), "=", "%3D");
  if (s.CtlForm) {
    // Plus signs are encoded first, because the blanks become "+" in the last step and must not
    // turn into "%2B" themselves.
    std::string encoded = ReplaceAllNoCase(pair, "+", "%2B");
    encoded = ReplaceAllNoCase(encoded, ":", "%3A");
    encoded = ReplaceAllNoCase(encoded, ",", "%2C");
    encoded = ReplaceAllNoCase(encoded, "/", "%2F");
    encoded = ReplaceAllNoCase(encoded, " ", "+");
    s.PostbackFields += (s.PostbackFields.empty() ? "" : "&") + encoded;
  }
  // Runs once per document, as ContentFields is no longer empty afterwards.
  if (StartsWithNoCase(fieldName, kContentFieldPrefix) && !s.AspNetAction.empty() && s.ContentFields.empty())
    CollectContentFields(s, pair, tagEnd);
  // A filled-in address is noted for the project when the field's name speaks of e-mail or a
  // recipient. A null Emails turns this off.
  if (project != nullptr && project->Emails != nullptr && value.find('@') != std::string::npos) {
    const std::string low = LowerAscii(fieldName);
    if (Contains(low, "email") || Contains(low, "e-mail") || Contains(low, "recipient")) project->Emails->Add(value);
  }
  if (s.FormFields == nullptr) return;

  pair = ReplaceAllNoCase(pair, " ", "+");
  // Sorted by the text of the tag, in which the type is bare or in double quotes. A type outside
  // these spellings, such as image or checkbox, leaves the field with the plain ones.
  if (Contains(tag, "type=radio") || Contains(tag, "type=\"radio\"")) {
    AddChoice(*s.FormFields, fieldName, ChoiceText(pair), ChoiceText(value));
  } else if (Contains(tag, "type=submit") || Contains(tag, "type=\"submit\"") || Contains(tag, "type=\"button\"")) {
    s.FormFields->Items.push_back({ReplaceAllNoCase(pair, "&gt;", ">"), kFieldSubmit});
  } else {
    s.FormFields->Items.push_back({std::move(pair), kFieldPlain});
  }
}

// Appends to the last field and so relies on SelectField having just opened one. If the list had
// no name or no form is collected, the option is dropped.
void OptionField(TDocParseState& s) {
  if (s.FormFields == nullptr || s.FormFields->Items.empty()) return;
  TFormFields::TField& last = s.FormFields->Items.back();
  if (last.Object != kFieldChoices) return;
  const size_t pos = s.CurrentEntry().Pos;
  const size_t tagEnd = TagEndAt(s, pos);
  const TTagValue value = FindTagValue(s, pos, tagEnd, "value");
  std::string text;
  if (value.Start != kNoPos) {
    text = OrigValue(s, value);
  } else {
    // Without a value attribute the option's text is its value.
    const size_t next = s.LowText.find('<', tagEnd);
    // The text runs to the next tag, or to the end of the document if there is none, with the
    // blanks around it removed.
    text = TrimBlanks(s.OrigRange(tagEnd, next == std::string::npos ? s.DocLen : next));
  }
  last.Text += ChoiceText(std::move(text)) + "\t";
}

void SelectField(TDocParseState& s) {
  if (s.FormFields == nullptr) return;
  const size_t pos = s.CurrentEntry().Pos;
  const TTagValue name = FindTagValue(s, pos, TagEndAt(s, pos), "name");
  if (name.Start == kNoPos) return;
  // Opens the field without a value. Two options S and M then make it "size=S", tab, "M", tab. The
  // option tags count as form fields until the next other tag comes through CollectFormTag.
  s.FormFields->Items.push_back({OrigValue(s, name) + "=", kFieldChoices});
  SetOptionFields(s, true);
}

// --- form end ---

// With login filling, the project's user name or password for a login field.
void FillLogin(const TRunSettings& settings, std::string& pair) {
  const std::string low = LowerAscii(pair);
  const bool user = Contains(low, "[username]") || OneOf(low, kUserFields) || Contains(low, "userid") ||
                    (!Contains(low, "userpass") && OneOf(low, kShortUserFields));
  if (user) {
    pair += settings.User;
    return;
  }
  if (Contains(low, "userpass") || Contains(low, "[password]") || OneOf(low, kPasswordFields)) pair += settings.Psw;
}

// Builds a fresh record with the form's address, level and origin, then places the query. A GET
// query goes behind a "?", which is added only if the address does not end in one; a POST query
// goes into PostData and leaves the address alone.
std::unique_ptr<TGetRec> RequestRecord(const TGetRec& form, const std::string& query, bool isGet) {
  auto r = std::make_unique<TGetRec>();
  r->URL = form.URL;
  r->FNameFromPost = form.FNameFromPost;
  r->InitWay = form.InitWay;
  r->URLPsw = form.URLPsw;
  r->Referer = form.Referer;
  r->Project = form.Project;
  r->NewLev = form.NewLev;
  r->Cookie = form.Cookie;
  r->ScriptFile = form.ScriptFile;
  r->StartingURL = form.StartingURL;
  r->Lev = form.Lev;
  r->AbsLev = form.AbsLev;
  r->JavaClass = form.JavaClass;
  r->ClassBase = form.ClassBase;
  r->Img = form.Img;
  r->IsImage = form.IsImage;
  if (isGet) {
    if (!r->URL.ends_with('?')) r->URL += '?';
    r->URL += query;
    r->FName.clear();
  } else {
    r->PostData = query;
  }
  return r;
}

// Joins the fields into one query, makes a request for each submit button, and passes on the
// records that are admitted.
void SubmitForm(TDocParseState& s, TDClass& project) {
  s.SkipFormDuplicatesRun = project.SkipFormDuplicates;
  TGetRec& form = *s.FormRec;
  const TFormFields& fields = *s.FormFields;
  // The user's name and password go only to the start hosts, from a page of
  // a start host.
  const bool login =
      s.Settings()->pswMethod == 4 && IsStartServerUrl(project, s.Rec->URL) && IsStartServerUrl(project, form.URL);
  std::string common;
  for (const TFormFields::TField& field : fields.Items) {
    // A button's pair is sent only when that button is pressed, so it stays out of the part all
    // requests share.
    if (field.Object == kFieldSubmit) continue;
    // A copy, so the name and password are put into the query and not into the collected fields.
    std::string pair = field.Text;
    if (login) FillLogin(*s.Settings(), pair);
    common += (common.empty() ? "" : "&") + pair;
  }
  // Set before the loop, because RequestRecord copies it into each record.
  form.FNameFromPost = true;

  std::vector<std::unique_ptr<TGetRec>> records;
  bool submits = false;
  for (const TFormFields::TField& field : fields.Items) {
    if (field.Object != kFieldSubmit) continue;
    submits = true;
    std::string query = common;
    // With "q=a" in common, the button "go=Find" gives "q=a&go=Find". A button without a value,
    // "go=", adds nothing and sends "q=a" alone.
    if (!field.Text.ends_with('=')) query = common.empty() ? field.Text : common + "&" + field.Text;
    ExpandFormAlternatives(records, RequestRecord(form, query, fields.IsGet), !fields.IsGet);
  }
  // A form without a submit field still gives one request, made of its other fields.
  if (!submits) {
    ExpandFormAlternatives(records, RequestRecord(form, common, fields.IsGet), !fields.IsGet);
    if (records.size() > kMaxFormRecords + 1) records.resize(kMaxFormRecords + 1);
  }

  for (std::unique_ptr<TGetRec>& r : records) {
    std::string anchor;
    std::string lastLinkUrl;
    if (!AdmitUrl(*r, anchor, !s.SourceIsPrimary, s.IsXml, lastLinkUrl, s.Substs.get(), true)) continue;
    // The page's own request would only fetch the page again.
    if (r->URL == s.Rec->URL && r->PostData == s.Rec->PostData) continue;
    // The receivers are tried in this order: an installed sink, the page's parser, the queue
    // manager. If there is none, the record is released at the end of its round. CollectLink takes
    // the duplicate flag the other way round.
    const TFormRecordSink& sink = FormRecordSink();
    if (sink) {
      sink(s, std::move(r), s.SkipFormDuplicatesRun);
    } else if (s.Rec->Parser != nullptr) {
      s.Rec->Parser->CollectLink(r, !s.SkipFormDuplicatesRun);
    } else if (QueueManager != nullptr) {
      QueueManager->AddToQueue(r, s.SkipFormDuplicatesRun, true, true);
    }
  }
}

// Both parts of the form state are dropped even when nothing was submitted, so an input behind the
// form is not added to it.
void FormEnd(TDocParseState& s) {
  TDClass* project = s.Rec->Project;
  if (s.FormFields != nullptr && s.FormRec != nullptr && FormsOn(s.Settings())) SubmitForm(s, *project);
  s.FormFields.reset();
  s.FormRec.reset();
}

// --- alternatives ---

std::string& AlternativesText(TGetRec& r, bool usePostData) {
  return usePostData ? r.PostData : r.URL;
}

// Every field of `text` that holds choices keeps its first one.
void KeepFirstChoices(std::string& text) {
  if (text.find('\t') == std::string::npos) return;
  std::string kept;
  kept.reserve(text.size());
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('&', from);
    if (end == std::string::npos) end = text.size();
    const std::string_view field = std::string_view(text).substr(from, end - from);
    kept.append(field.substr(0, field.find('\t')));
    if (end < text.size()) kept += '&';
    from = end + 1;
  }
  text = std::move(kept);
}

}  // namespace

// Starts empty, which leaves delivery to the parser or the queue. The reference is to one shared
// object, so a sink set through it serves every later form.
TFormRecordSink& FormRecordSink() {
  static TFormRecordSink sink;
  return sink;
}

// Gives the position behind the ">", or the document's length for a tag left open. The first ">"
// counts, also one inside quotes.
size_t TagEndAt(const TDocParseState& state, size_t pos) {
  const size_t close = state.LowText.find('>', pos);
  return close == std::string::npos ? state.DocLen : close + 1;
}

// Walks the attributes one after another instead of searching for the name, so a "name=" inside
// another value is not mistaken for the attribute. `name` must be in lower case, as the tag is
// read from LowText. A missing attribute and one without a value give the same empty result.
TTagValue FindTagValue(const TDocParseState& state, size_t tagStart, size_t tagEnd, std::string_view name) {
  const TTagValue none{kNoPos, kNoPos, kNoPos};
  const std::string_view tag = state.LowRange(tagStart, tagEnd);
  size_t p = 0;
  if (p < tag.size() && tag[p] == '<') ++p;
  while (p < tag.size() && !IsBlankChar(tag[p]) && tag[p] != '>') ++p;  // the tag's name
  while (p < tag.size()) {
    while (p < tag.size() && (IsBlankChar(tag[p]) || tag[p] == '/' || IsQuoteByte(tag[p]))) ++p;
    if (p >= tag.size() || tag[p] == '>') return none;
    const size_t nameAt = p;
    while (p < tag.size() && !IsBlankChar(tag[p]) && tag[p] != '=' && tag[p] != '>' && tag[p] != '/') ++p;
    const std::string_view attr = tag.substr(nameAt, p - nameAt);
    size_t q = p;
    while (q < tag.size() && IsBlankChar(tag[q])) ++q;
    if (q >= tag.size() || tag[q] != '=') {
      if (attr == name) return none;  // present without a value
      continue;
    }
    ++q;
    while (q < tag.size() && IsBlankChar(tag[q])) ++q;
    size_t start = q;
    size_t end = q;
    if (q < tag.size() && IsQuoteByte(tag[q])) {
      // The value ends at the same kind of quote that opened it. If that is missing, the rest of
      // the tag is the value, less its closing ">".
      start = q + 1;
      end = tag.find(tag[q], start);
      if (end == std::string_view::npos) end = tag.ends_with('>') ? tag.size() - 1 : tag.size();
      p = end + 1;
    } else {
      while (end < tag.size() && !IsBlankChar(tag[end]) && tag[end] != '>') ++end;
      p = end;
    }
    // Offsets in the tag become positions in the document. For a tag input name="q" whose opening
    // bracket is at 100, NameAt is 107, Start 113 and End 114.
    if (attr == name) return {tagStart + nameAt, tagStart + start, tagStart + end};
  }
  return none;
}

void CollectFormTag(TDocParseState& s) {
  if (s.Rec == nullptr || s.TagIndex < 0 || s.TagIndex >= kTagCount) return;
  const int32_t index = s.TagIndex;
  // Options come before the reset below, because each of them must leave the list open for the
  // next.
  if (index == kTagOption) return OptionField(s);
  // Any other tag of a form ends a select list's options.
  SetOptionFields(s, false);
  if (index == kTagFormStart) return FormStart(s);
  if (index == kTagFormEnd) return FormEnd(s);
  if (index == kTagSelect) return SelectField(s);
  if (index == kTagInput) return InputField(s);
}

// Writes over script anchors in place so that they carry a usable href. Each replacement fills
// exactly the bytes it covers, so positions found earlier stay valid in both texts.
void RewriteAspNetAnchor(TDocParseState& s) {
  if (s.AspNetAction.empty()) return;
  const size_t pos = s.CurrentEntry().Pos;
  const size_t tagEnd = TagEndAt(s, pos);
  // Rewrites go into the tag's attributes: after "<a " and before its ">".
  const size_t first = pos + 3;
  const size_t last = tagEnd > pos && s.LowAt(tagEnd - 1) == '>' ? tagEnd - 1 : tagEnd;
  if (first > last) return;
  const std::string_view tag = s.LowRange(pos, tagEnd);

  // Only the first letter changes, so the attribute reads "anclick" and no longer counts as an
  // onclick.
  if (const size_t at = tag.find("onclick=\"editlink2(this,"); at != std::string_view::npos)
    ReplaceInBothTexts(s, pos + at, "a");

  const size_t click = tag.find("onclick=");
  if (click == std::string_view::npos) return;
  const size_t clickAt = pos + click;
  const TTagValue href = FindTagValue(s, pos, tagEnd, "href");
  const std::string hrefText = LowValue(s, href);
  // The click is used only when the href itself leads nowhere, being "#" or a bare "javascript:".
  if (href.Start != kNoPos && (hrefText == "javascript:" || hrefText == "#") &&
      s.LowRange(clickAt, last).starts_with("onclick=\"javascript:")) {
    // 20 is the length of onclick= with its quote and "javascript:", that is 8 + 1 + 11.
    const size_t call = clickAt + 20;
    const std::string_view rest = s.LowRange(call, last);
    constexpr std::array<std::string_view, 2> kQuotedCalls = {"submitformpost(\"http:\\u002f\\u002f",
                                                              "refreshpageto(event, \"http:\\u002f\\u002f"};
    constexpr std::string_view kQuotCall = "refreshpageto(event, &quot;";
    for (const std::string_view c : kQuotedCalls) {
      if (!rest.starts_with(c)) continue;
      // The address with its opening quote; "href=" goes right before it.
      const size_t address = call + c.find('"');
      // "href=" needs five bytes of room in front of the address.
      if (address < first + 5 || address >= last) return;
      // Blanks cover everything from the first attribute on, the old href included, and "href="
      // ends right at the address's own opening quote.
      ReplaceInBothTexts(s, first, std::string(address - 5 - first, ' ') + "href=");
      return;
    }
    if (rest.starts_with(kQuotCall)) {
      // The call ends in an entity of six bytes, and this is the position of its first byte.
      const size_t quot = call + kQuotCall.size() - 6;
      const size_t close = s.LowRange(quot + 6, last).find("&quot;");
      constexpr std::string_view kLocation = "href=\"javascript:window.location='";
      static_assert(kLocation.size() == 34);
      if (close == std::string_view::npos || quot < first + 28) return;
      // The 34 bytes of kLocation start 28 before the entity and so cover its 6 bytes too. The
      // address follows at once.
      ReplaceInBothTexts(s, first, std::string(quot - 28 - first, ' ') + std::string(kLocation));
      // Closes the script string and the attribute, and four blanks fill up the six bytes of the
      // closing entity.
      ReplaceInBothTexts(s, quot + 6 + close, "'\"    ");
      return;
    }
  }
  if (s.LowRange(clickAt, last).starts_with("onclick=\"__dopostback('")) {
    // The postback call becomes the anchor's link.
    if (href.Start != kNoPos && href.NameAt >= first && href.NameAt < last) ReplaceInBothTexts(s, href.NameAt, "a");
    // Both texts are eight bytes long, so the quoted call stays where it is. The old href has
    // become "aref" by then and does not compete.
    ReplaceInBothTexts(s, clickAt, "   href=");
  }
}

// Adds `record` to the list and splits its choices until each record has one value per field;
// three fields with two choices each end as 8 records. The list may already hold the records of
// other buttons, and the limits count those as well.
void ExpandFormAlternatives(std::vector<std::unique_ptr<TGetRec>>& list, std::unique_ptr<TGetRec> record,
                            bool usePostData) {
  list.push_back(std::move(record));
  size_t bytes = 0;
  for (const auto& r : list) bytes += AlternativesText(*r, usePostData).size();
  // Tested before a copy is added, so the list can reach kMaxFormRecords + 1.
  const auto full = [&] { return list.size() > kMaxFormRecords || bytes >= kMaxFormBytes; };
  for (bool split = true; split;) {
    split = false;
    // Fixed for the pass: copies added during it are split in the next one, which runs because
    // `split` is set.
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
      // Stays valid while the list grows, since the list moves only pointers and the records stay
      // in place.
      std::string& text = AlternativesText(*list[i], usePostData);
      if (text.ends_with('\t')) text.pop_back();
      // The record's first field with two choices or more is split; fields
      // with one choice on the way only lose their tabs.
      for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t')) {
        const size_t equals = text.rfind('=', tab);
        if (equals == std::string::npos) return;  // no field to hold the choices
        size_t end = text.find('&', tab);
        if (end == std::string::npos) end = text.size();
        std::vector<std::pair<size_t, size_t>> choices;
        // In "size=S", tab, "M", tab, "&go=1" the field ends at 9. The ranges 5 to 6 and 7 to 8
        // are taken, and at 9 the loop stops. An empty first choice is kept, because `choices` is
        // still empty then.
        for (size_t from = equals + 1; from <= end;) {
          size_t next = text.find('\t', from);
          if (next == std::string::npos || next > end) next = end;
          // The tab that closes a list leaves no empty choice behind it.
          if (from == end && !choices.empty()) break;
          choices.emplace_back(from, next);
          from = next + 1;
        }
        // Starts at the second choice, as the record itself keeps the first. The copies must be
        // made before `text` is shortened below, because the ranges point into the old text.
        for (size_t v = 1; v < choices.size() && !full(); ++v) {
          auto copy = std::make_unique<TGetRec>();
          copy->AssignFrom(*list[i]);
          std::string& variant = AlternativesText(*copy, usePostData);
          variant = text.substr(0, equals + 1) + text.substr(choices[v].first, choices[v].second - choices[v].first) +
                    text.substr(end);
          bytes += variant.size();
          list.push_back(std::move(copy));
        }
        const size_t before = text.size();
        text = text.substr(0, equals + 1) +
               text.substr(choices.front().first, choices.front().second - choices.front().first) + text.substr(end);
        // Takes off what the record lost, and the minimum keeps the unsigned count from wrapping
        // below zero.
        bytes -= std::min(bytes, before - text.size());
        // After a real split the remaining fields wait for the next pass, in which the copies are
        // split along with this record.
        if (choices.size() > 1) {
          split = true;
          break;
        }
      }
    }
    if (split && full()) {
      // No copy can be added any more: every record keeps its first choices.
      for (const auto& r : list) KeepFirstChoices(AlternativesText(*r, usePostData));
      return;
    }
  }
}

}  // namespace vt::engine
