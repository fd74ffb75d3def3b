# The start page's pictures, the hand cursors and the video player's
# placeholder movies: drawn at build time by draw_start_page and compiled
# into vt_ui as the resources under ":/start_page/". Included from the
# folder that makes vt_ui (the drawing and the resource rule must be there).
add_executable(vt_draw_start_page ${PROJECT_SOURCE_DIR}/resources/start_page/draw_start_page.cpp)
target_link_libraries(vt_draw_start_page PRIVATE Qt6::Gui)

set(vt_start_page_files
    btn-new-hover.jpg btn-new.jpg btn-open-hover.jpg btn-open.jpg btn-search-hover.jpg btn-search.jpg
    logo-bg.gif logo.jpg panel-bg.gif panel-bottom.gif panel-top-new.gif panel-top-search.gif
    recent-bg-hover.gif lamp.gif step-1.gif step-2.gif tip-b.gif tip-lb.gif tip-r.gif tip-rb.gif tip-rt.gif
    tip-t.gif gs.jpg player.swf flvskin.swf hand.png hand-move.png)
set(vt_start_page_dir ${CMAKE_CURRENT_BINARY_DIR}/start_page)
list(TRANSFORM vt_start_page_files PREPEND ${vt_start_page_dir}/ OUTPUT_VARIABLE vt_start_page_outputs)
add_custom_command(
  OUTPUT ${vt_start_page_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vt_start_page_dir}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:vt_draw_start_page> ${vt_start_page_dir}
  DEPENDS vt_draw_start_page
  COMMENT "Drawing the start page's pictures")
# A resource file of our own rather than the target form of qt_add_resources,
# whose object library other folders' targets cannot link. The program
# initialises the resource by name (start_resources.cpp), so the linker
# keeps it out of the static library.
set(vt_start_page_qrc "<RCC><qresource prefix=\"/start_page\">\n")
foreach(f IN LISTS vt_start_page_files)
  string(APPEND vt_start_page_qrc "<file alias=\"${f}\">${vt_start_page_dir}/${f}</file>\n")
endforeach()
string(APPEND vt_start_page_qrc "</qresource></RCC>\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vt_start_page.qrc CONTENT "${vt_start_page_qrc}")
qt6_add_resources(vt_start_page_sources ${CMAKE_CURRENT_BINARY_DIR}/vt_start_page.qrc)
target_sources(vt_ui PRIVATE ${vt_start_page_sources})
