# cmake -DTABLES=DIR -DVARIABLES=FILE -DIN=TEMPLATE -DOUT=FILE -P GenerateDesktopMetadata.cmake
#
# Fills a desktop entry or AppStream template with the app's tagline in every language whose
# table has one, so menus and software centres read the same words as the app. VARIABLES is a
# CMake file setting the template's plain values (name, identifier, URLs).
cmake_minimum_required(VERSION 3.25)

include(${VARIABLES})

# The tables are named by BCP 47 tags; desktop entries and AppStream want POSIX locale names, in
# which a script is spelled by the region that writes it.
function(posix_locale tag out)
  if(tag STREQUAL "zh-Hans")
    set(locale zh_CN)
  elseif(tag STREQUAL "zh-Hant")
    set(locale zh_TW)
  elseif(tag STREQUAL "pt-PT")
    set(locale pt)
  else()
    string(REPLACE "-" "_" locale "${tag}")
  endif()
  set(${out} ${locale} PARENT_SCOPE)
endfunction()

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A desktop entry value is one line; a table text that broke it would end the entry early.
function(desktop_escape text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(table_text file key out)
  file(READ ${file} json)
  string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${key})
  if(missing OR NOT type STREQUAL "STRING")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(JSON text GET "${json}" ${key})
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

table_text(${TABLES}/en.json app_tagline english)
if(english STREQUAL "")
  message(FATAL_ERROR "${TABLES}/en.json has no app_tagline: the entry would have no comment")
endif()
desktop_escape("${english}" VELTRANA_COMMENT)
if(OUT MATCHES "\\.xml$")
  xml_escape("${english}" VELTRANA_COMMENT)
endif()

file(GLOB tables ${TABLES}/*.json)
list(SORT tables)
set(VELTRANA_COMMENT_TRANSLATIONS "")
set(VELTRANA_SUMMARY_TRANSLATIONS "")
foreach(table IN LISTS tables)
  get_filename_component(tag ${table} NAME_WE)
  if(tag STREQUAL "en")
    continue()
  endif()
  table_text(${table} app_tagline text)
  if(text STREQUAL "")
    continue()
  endif()
  posix_locale(${tag} locale)
  desktop_escape("${text}" desktop_text)
  xml_escape("${text}" xml_text)
  # Appended as text: a list would split a translation at its semicolons.
  string(APPEND VELTRANA_COMMENT_TRANSLATIONS "Comment[${locale}]=${desktop_text}\n")
  string(APPEND VELTRANA_SUMMARY_TRANSLATIONS "  <summary xml:lang=\"${locale}\">${xml_text}</summary>\n")
endforeach()
string(REGEX REPLACE "\n$" "" VELTRANA_COMMENT_TRANSLATIONS "${VELTRANA_COMMENT_TRANSLATIONS}")
string(REGEX REPLACE "\n$" "" VELTRANA_SUMMARY_TRANSLATIONS "${VELTRANA_SUMMARY_TRANSLATIONS}")

configure_file(${IN} ${OUT} @ONLY)
