// Page scripts of the kinds real pages carry, with the links the collector
// keeps from each when it runs alone on a page of PageURL
// "http://example.com/gallery/index.html". Shared by the collector's tests and
// its benchmark.
#pragma once

#include <string>
#include <vector>

namespace vt::script {

// One script with its expected outcome, filled by position in the table below, so the order of the
// fields must stay as it is. The expected links hold for a new parser; globals left by another
// script could change them.
struct TPageScriptFixture {
  // Shown when a check fails, to tell which script it was, so each entry should have its own.
  const char* Name;
  // Handed to Parse as a zero-terminated text, so a script here cannot contain a zero byte. A
  // script in a raw literal that contains a parenthesis followed by a double quote needs a
  // delimiter, as the "eval of a call" entry does with js; without one the literal would end in
  // the middle of the script.
  const char* Script;
  // The whole list Parse must return, in the order of the reports and with repeats. An empty list
  // means that nothing may be kept, not that the result is unchecked. The strings stand as kept,
  // after unescaping and trimming, and are not resolved against the page: "img/btn_on.gif" stays
  // relative, and written HTML is kept as one text with its tags.
  std::vector<std::string> Links;
};

// The table is built on the first call and shared by every later one. Because the function is
// inline, all sources that include this header use the same table, and C++ makes its first
// construction safe when threads call at once.
inline const std::vector<TPageScriptFixture>& PageScriptFixtures() {
  // Some lists follow from more than the literals in the script. In the slide show, cur becomes (0
  // + 1) % 3 = 1, so "s/2.jpg" comes a fourth time after the three array items. In "eval of a
  // call" the joined text is show('pic' + n + '.png'), which with n = 3 gives "pic3.png". The
  // timer's code is kept as text for its "href=" and is not run, or "page2.html" would be listed
  // too. The user agent is dropped by its "mozilla/" prefix, and "1.5" for having only three
  // characters.
  static const std::vector<TPageScriptFixture> kFixtures = {
      {"write img tag",
       R"(document.write('<img src="pics/a.jpg" width=100>');)",
       {R"(<img src="pics/a.jpg" width=100>)"}},
      {"write a tag",
       R"(document.write('<a href="gallery/page2.html">Next</a>');)",
       {R"(<a href="gallery/page2.html">Next</a>)"}},
      {"rollover preload",
       "var imgs = new Array();\n"
       "imgs[0] = new Image(); imgs[0].src = 'img/btn_on.gif';\n"
       "imgs[1] = new Image(); imgs[1].src = 'img/btn_off.gif';\n",
       {"img/btn_on.gif", "img/btn_off.gif"}},
      {"preload loop",
       "var names = ['home', 'about', 'contact']; var pre = [];\n"
       "for (var i = 0; i < 3; i++) { pre[i] = new Image(); pre[i].src = 'nav/' + names[i] + '_over.png'; }\n",
       {"nav/home_over.png", "nav/about_over.png", "nav/contact_over.png"}},
      {"Dreamweaver preload",
       "function MM_preloadImages() { var d=document; if(d.images){ if(!d.MM_p) d.MM_p=new Array();\n"
       "  var i,j=d.MM_p.length,a=MM_preloadImages.arguments; for(i=0; i<a.length; i++)\n"
       "  if (a[i].indexOf(\"#\")!=0){ d.MM_p[j]=new Image; d.MM_p[j++].src=a[i];}}}\n"
       "MM_preloadImages('images/nav1_over.gif','images/nav2_over.gif');\n",
       {"images/nav1_over.gif", "images/nav2_over.gif"}},
      {"popup window",
       "function popup(u) { window.open(u, 'win', 'width=400,height=300'); }\n"
       "popup('large/photo1.jpg');\n",
       {"large/photo1.jpg", "large/photo1.jpg"}},
      {"location href", "location.href = 'http://example.com/next.html';", {"http://example.com/next.html"}},
      {"location assigned", "window.location = '/cgi-bin/redirect.cgi?id=5';", {"/cgi-bin/redirect.cgi?id=5"}},
      {"location replace", "top.location.replace('http://example.com/moved.html');", {"http://example.com/moved.html"}},
      {"eval-built url", R"js(eval("var u = 'photos/' + 'img' + 12 + '.jpg';");)js", {"photos/img12.jpg"}},
      {"eval of a call", R"js(var n = 3; eval("show('pic" + "' + n + '.png')");)js", {"pic3.png"}},
      {"concatenation in a loop",
       "var html = '';\n"
       "for (var i = 1; i <= 2; i++) { html += '<img src=\"thumbs/t' + i + '.jpg\">'; }\n"
       "document.write(html);\n",
       // The text grown under one name is kept in its longest version only,
       // and once more as the written text.
       {R"(<img src="thumbs/t1.jpg"><img src="thumbs/t2.jpg">)",
        R"(<img src="thumbs/t1.jpg"><img src="thumbs/t2.jpg">)"}},
      {"gallery url function",
       "function galleryUrl(n) { return 'gallery/image_' + n + '.jpg'; }\n"
       "for (var i = 1; i <= 2; i++) document.write('<a href=\"' + galleryUrl(i) + '\">' + i + '</a>');\n",
       {R"(<a href="gallery/image_1.jpg">1</a>)", R"(<a href="gallery/image_2.jpg">2</a>)"}},
      {"timer with code", R"(setTimeout("location.href='page2.html'", 1000);)", {"location.href='page2.html'"}},
      {"javascript: url", "showPic('big/pic3.jpg')", {"big/pic3.jpg"}},
      {"commented-out block", "<!--\nvar bg = 'images/bg.gif';\n//-->", {"images/bg.gif"}},
      {"browser sniffing",
       "if (navigator.appName == 'Microsoft Internet Explorer') {\n"
       "  document.write('<link rel=\"stylesheet\" href=\"ie.css\">');\n"
       "} else {\n"
       "  document.write('<link rel=\"stylesheet\" href=\"other.css\">');\n"
       "}\n",
       {R"(<link rel="stylesheet" href="ie.css">)"}},
      {"split script tag",
       R"(document.write('<scr' + 'ipt src="http://ads.example.com/ad.js?zone=3"></scr' + 'ipt>');)",
       {R"(<script src="http://ads.example.com/ad.js?zone=3"></script>)"}},
      {"image swap",
       "function swap(name, src) { document.images[name].src = src; }\n"
       "swap('logo', 'img/logo_hover.png');\n",
       {"img/logo_hover.png", "img/logo_hover.png"}},
      {"slide show",
       "var slides = new Array('s/1.jpg', 's/2.jpg', 's/3.jpg'); var cur = 0;\n"
       "function next() { cur = (cur + 1) % slides.length; document.getElementById('show').src = slides[cur]; }\n"
       "next();\n",
       {"s/1.jpg", "s/2.jpg", "s/3.jpg", "s/2.jpg"}},
      {"escaped slashes",
       R"(var base = "http:\/\/media.example.com\/"; var file = base + "clip.wmv";)",
       {"http://media.example.com/", "http://media.example.com/clip.wmv"}},
      {"stream", "var player = 'mms://stream.example.com/live.asf';", {"mms://stream.example.com/live.asf"}},
      {"form action", "document.forms[0].action = 'search.php?q=cats';", {"search.php?q=cats"}},
      {"numbers and words", "var price = '3,200.00'; var ratio = '1.5'; var label = 'index';", {}},
      {"user agent copy", "var ua = navigator.userAgent;", {}},
      {"object of links",
       "var links = {home: 'index.html', news: 'news/latest.html'};\n"
       "for (var k in links) document.write('<a href=\"' + links[k] + '\">' + k + '</a>');\n",
       {"index.html", "news/latest.html", R"(<a href="index.html">home</a>)",
        R"(<a href="news/latest.html">news</a>)"}},
      {"script with try", "try { document.write('<img src=\"x.gif\">'); } catch (e) {}", {}},
  };
  // The reference stays valid until the program ends, so callers may loop over the table or hold
  // on to an entry without copying it. It is const because all callers share it. The collector's
  // test expects at least 20 entries, so removing some can make it fail.
  return kFixtures;
}

}  // namespace vt::script
