# The quoting of table names in the table-services modules' statements.
if(TARGET xqindbcli_tablesvc)
  xq_fuzz_target(tablesvc_names_fuzz CODE xqindbcli_tablesvc)
endif()
