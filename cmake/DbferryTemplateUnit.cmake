# dbferry@.service, the unit of further gateway instances on one host, made from
# deploy/dbferry.service so that the two never drift apart: the instance name NAME picks the
# settings file /etc/dbferry/NAME.toml and the event log /var/log/dbferry/NAME.log.
#   dbferry_template_unit(<dbferry.service> <output file>)
function(dbferry_template_unit unit output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit})
    file(READ ${unit} text)
    set(start "--config /etc/dbferry/dbferry.toml /var/log/dbferry/events.log")
    string(FIND "${text}" "${start}" at)
    string(FIND "${text}" "[Unit]" unit_at)
    if(at EQUAL -1 OR unit_at EQUAL -1)
        message(FATAL_ERROR "${unit}: no [Unit] or no ExecStart with ${start}")
    endif()
    # The unit's own leading comment speaks of the one instance: a comment of the template
    # takes its place.
    string(SUBSTRING "${text}" ${unit_at} -1 text)
    string(REPLACE "${start}" "--config /etc/dbferry/%i.toml /var/log/dbferry/%i.log" text
           "${text}")
    string(REGEX REPLACE "\nDescription=([^\n]*)" "\nDescription=\\1 (instance %i)" text "${text}")
    file(WRITE ${output}
"# Further instances of the dbferry gateway: dbferry@NAME runs dbferry97 with the settings file
# /etc/dbferry/NAME.toml and the event log /var/log/dbferry/NAME.log, as dbferry.service runs
# the first one (made from that unit). Give each instance its own listen and admin_listen, then
#   systemctl enable --now dbferry@NAME
${text}")
endfunction()
