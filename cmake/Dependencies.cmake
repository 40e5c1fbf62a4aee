# Third-party libraries, all from Debian packages.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)

# Paho MQTT C, asynchronous client with TLS.
find_library(PAHO_MQTT_AS paho-mqtt3as REQUIRED)
find_path(PAHO_MQTT_INCLUDE MQTTAsync.h REQUIRED)
add_library(paho_mqtt3as INTERFACE)
target_link_libraries(paho_mqtt3as INTERFACE ${PAHO_MQTT_AS})
target_include_directories(paho_mqtt3as SYSTEM INTERFACE ${PAHO_MQTT_INCLUDE})

# easylogging++ ships as one header and one source compiled into our code.
find_path(EASYLOGGING_INCLUDE easylogging++.h REQUIRED)
find_file(EASYLOGGING_SOURCE easylogging++.cc PATHS ${EASYLOGGING_INCLUDE} /usr/share/easyloggingpp /usr/src NO_DEFAULT_PATH)

# stb_image is header-only.
find_path(STB_INCLUDE stb_image.h PATH_SUFFIXES stb REQUIRED)

if(TESTS)
  find_package(GTest REQUIRED)
endif()

if(GUI)
  find_package(Qt6 COMPONENTS Widgets UiTools)
  if(NOT Qt6_FOUND)
    message(WARNING "Qt 6 not found: GUI turned off")
    set(GUI OFF CACHE BOOL "" FORCE)
  endif()
endif()
