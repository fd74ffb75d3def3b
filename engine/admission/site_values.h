// The addresses that site rules compare with. They name outside sites whose
// addresses change, so they stand here, once, as configuration; the values
// below are placeholders on reserved names until real ones are chosen.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace vt::engine {

// Fragments of a video service's page addresses (lower case): a URL holding
// one belongs to the Video group.
inline constexpr std::array<std::string_view, 3> kVideoServiceFragments = {
    "/get_video?video_id=", "video-service.invalid/get_video/", "video-service.invalid/videoplayback/"};
// Text every one of them holds: a URL without it is none of them.
inline constexpr std::string_view kVideoFragmentsCommon = "video";
static_assert(std::all_of(kVideoServiceFragments.begin(), kVideoServiceFragments.end(),
                          [](std::string_view f) { return f.find(kVideoFragmentsCommon) != std::string_view::npos; }));

// Page-frame and banner scripts that are never fetched (compared whole, as
// written).
inline constexpr std::array<std::string_view, 4> kNeverFetchedScripts = {
    "http://news-site.invalid/scripts/frame.js", "http://news-site.invalid/scripts/banner.js",
    "http://static.news-site.invalid/scripts/frame.js", "http://encyclopedia.invalid/scripts/banner.js"};

// The address prefix of a web translation service (lower case).
inline constexpr std::string_view kTranslationServicePrefix = "http://translate.invalid/translate?u=";

// The movie-page address of an adult video site whose scripts name their
// server in a "srv" value (compared without case).
inline constexpr std::string_view kMoviePageSitePrefix = "http://movies.video-site.invalid/";

// A music site's download script and the host its "path=/" parameter is
// fetched from (compared without case).
inline constexpr std::string_view kMusicDownloadScriptPrefix = "http://music-site.invalid/download.php";
inline constexpr std::string_view kMusicDownloadHost = "http://files.music-site.invalid";

// The home address of a menu-script vendor: a link to it is written as the
// admitted URL, never as a local link (compared whole, as written).
inline constexpr std::string_view kMenuVendorHome = "http://www.menu-vendor.invalid/";

// The snapshot address of a public web archive (compared without case): a
// page from there keeps no base tag.
inline constexpr std::string_view kWebArchiveSnapshotPrefix = "http://web.archive.invalid/web/";

// The large video-sharing site: its host, the fullscreen watch page that is
// rewritten into the video address, the direct video address and the
// embedded player path.
inline constexpr std::string_view kVideoSharingHost = "video-service.invalid";
inline constexpr std::string_view kVideoSharingWatchFullscreen = "video-service.invalid/watch_fullscreen?video_id=";
inline constexpr std::string_view kVideoSharingDirectVideo = "video-service.invalid/get_video?";
inline constexpr std::string_view kVideoSharingEmbeddedPlayer = "video-service.invalid/v/";

// A social-network site whose pages embed that player.
inline constexpr std::string_view kSocialNetworkHost = "social-network.invalid";

// A search company's video service: the player address with its document
// parameter (a link starting with it names a video by its document id), the
// address its video feed is asked at, and its video-download address.
inline constexpr std::string_view kSearchVideoPlayerPrefix = "http://video.search-site.invalid/vplayer?docid=";
static_assert(kSearchVideoPlayerPrefix.size() == 47);
inline constexpr std::string_view kSearchVideoFeedAddress = "http://video.search-site.invalid/";
inline constexpr std::string_view kSearchVideoDownload = "video.search-site.invalid/videodownload?";

// A members' site that redirects to its login page: such a redirect is
// answered by posting the project's user name and password to that page,
// with the site's home as referer (the target prefix is compared without
// case; the form's field names precede the values).
inline constexpr std::string_view kLoginRedirectPrefix = "http://members.login-site.invalid/login";
inline constexpr std::string_view kLoginRedirectReferer = "http://members.login-site.invalid/";
inline constexpr std::string_view kLoginUserField = "username=";
inline constexpr std::string_view kLoginPasswordField = "&password=";

// A news site whose missing pages answer 404 with a page that refreshes to
// the article: such an error page is kept as the page's content. A URL
// holding this text (compared without case) belongs to it.
inline constexpr std::string_view kRefreshErrorPageSite = "://www.news-site.invalid/";

// Sites whose pages are only served with a cookie of their own: a request to
// an address beginning with the prefix (compared without case) that carries
// no cookie of its record sends the site's text.
struct TSiteCookie {
  std::string_view Prefix;
  std::string_view Cookie;
};
inline constexpr std::array<TSiteCookie, 3> kSiteCookies = {{
    {"http://www.gallery-site.invalid/", "adult_ok=1"},
    {"http://forum.photo-site.invalid/", "agreed=yes; lang=en"},
    {"http://video-service.invalid/verify_age", "is_adult=1"},
}};

// Sites that answer requests carrying a user name and password with an error:
// requests to them (prefix compared without case) go without credentials and
// with the site's cookie.
inline constexpr std::array<std::string_view, 3> kNoCredentialSitePrefixes = {
    "http://www.gallery-site.invalid/", "http://forum.photo-site.invalid/", "http://images.search-site.invalid/"};

// --- Script links: the site rules of script blocks ---

// A company site whose video pages call "videowin('": every script string of
// such a block is taken, below the site's small-player folder.
inline constexpr std::string_view kCompanyVideoHost = "video.company-site.invalid";

// Advertising and portal script hosts: a "<script" block naming one is saved
// as "<acript" so that the local copy does not run it (lower case).
inline constexpr std::array<std::string_view, 3> kAdScriptHosts = {
    "ads.ad-network.invalid", "banners.portal-site.invalid", "scripts.ad-exchange.invalid"};

// The banner line a public web archive appends to the scripts it serves,
// after its "// file archived on" line (lower case).
inline constexpr std::string_view kWebArchiveScriptBanner = "// javascript appended by web.archive.invalid";

// An advertising service's conversion-tracking page (compared without case)
// and the conversion call its pages make (lower case).
inline constexpr std::string_view kConversionPagePrefix = "http://conversion.ad-service.invalid/";
inline constexpr std::string_view kConversionCall = "ad_service_handle_conversion();";

// A securities regulator's adviser-search site and its organisation-search
// page (compared without case).
inline constexpr std::string_view kRegulatorSite = "http://advisers.regulator.invalid/";
inline constexpr std::string_view kRegulatorOrgSearchPage = "http://advisers.regulator.invalid/orgsearch";

// Sites whose pages always get the script engine, a job-search site's result
// page (with "keys=[" in the block) and an e-book site (with "toc.asp?bkid=")
// (compared without case).
inline constexpr std::array<std::string_view, 2> kAlwaysScriptEngineSites = {"http://www.script-menus.invalid/",
                                                                             "http://gallery.script-pages.invalid/"};
inline constexpr std::string_view kJobSearchResultPage = "http://jobs.job-search.invalid/results";
inline constexpr std::string_view kEbookSite = "http://books.ebook-site.invalid/";

// --- Script strings (the heuristic scan of script blocks) ---

// The technical-reports folder of the web standards body (lower case): in a
// style-sheet transform, an address below it is a name, not a link.
inline constexpr std::string_view kStandardsReportsFolder = "http://www.standards-body.invalid/tr/";

// Script strings that are never links: a web-analytics service's two
// tracking scripts, a search engine's home host and an analytics host
// (compared as prefixes of the lower-case string).
inline constexpr std::array<std::string_view, 4> kNotLinkScriptAddresses = {
    "http://www.web-analytics.invalid/tracker.js", "https://ssl.web-analytics.invalid/tracker.js",
    "http://www.search-engine.invalid", "http://stats.analytics.invalid"};

}  // namespace vt::engine

namespace vt::engine {

// --- Site rules of the document processor (page fixes before the tag loop) ---

// A video-search service: its play and hosted pages, and the percent-encoded
// address of its video server that their "&videourl" parameter names.
inline constexpr std::array<std::string_view, 2> kVideoSearchPagePrefixes = {
    "http://video-search.invalid/videoplay?", "http://video-search.invalid/videohosted?"};
inline constexpr std::string_view kVideoSearchServerEncoded = "http%3A%2F%2Fvideo-files.video-search.invalid%2F";
// A book-search service whose pages redirect by a script call.
inline constexpr std::string_view kBookSearchPrefix = "http://books.search-site.invalid/";
// The script tag that loads a map service's programming interface.
inline constexpr std::string_view kMapServiceScriptTag = "<script src=\"http://maps.map-service.invalid/maps?file=api";
// A news site whose video pages take a plain video file in their tablet branch.
inline constexpr std::string_view kTabletVideoPath = "news-site.invalid/video/";
// A news channel's host: its video pages get the page's own player.
inline constexpr std::string_view kNewsChannelHost = "news-channel.invalid";
// The header of the video-sharing site's upgrade-notice function.
inline constexpr std::string_view kVideoSharingUpgradeFunction = "function showupgradenotice(";
// A second video site whose player region is replaced.
inline constexpr std::string_view kSecondVideoHost = "video-site-two.invalid";
// The one video site whose file addresses are computed from the page number:
// its page prefixes, its download server's folder and its 36-character table.
inline constexpr std::array<std::string_view, 2> kNumberedVideoPrefixes = {"http://numbered-video.invalid/video/",
                                                                           "http://www.numbered-video.invalid/video/"};
inline constexpr std::string_view kNumberedVideoBase = "http://files.numbered-video.invalid/flv/";
inline constexpr std::string_view kNumberedVideoAlphabet = "k3m9q1w7e5r2t8y4u6i0opasdfghjlzxcvbn";

}  // namespace vt::engine

namespace vt::engine {

// --- Forms and postbacks: the sites whose script links name their pages ---

// A public register of investment advisers: its identifying-information
// section page (the folder of the pages its "jsub" calls name).
inline constexpr std::string_view kAdviserSectionFolder = "http://adviser-register.invalid/firm/";
inline constexpr std::string_view kAdviserSectionPage = "http://adviser-register.invalid/firm/identifying.aspx";
// A used-car catalogue (Japanese and English pages) and a motorbike catalogue.
inline constexpr std::string_view kCarCatalogueUsed = "http://car-catalogue.invalid/cgi-bin/goojp/used/";
inline constexpr std::string_view kCarCatalogueEnglish = "http://car-catalogue.invalid/cgi-bin/goojp/used_eng/";
inline constexpr std::string_view kBikeCatalogueSearch = "http://bike-catalogue.invalid/cgi-bin/search/";

}  // namespace vt::engine
