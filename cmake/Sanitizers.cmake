if(UPDATER_SANITIZE)
  add_compile_options(-fsanitize=${UPDATER_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${UPDATER_SANITIZE})
endif()
